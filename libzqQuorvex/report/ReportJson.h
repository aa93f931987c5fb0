// JSON texts of the report road that come from other processes or from the report cache: the
// channel's wrapper, the task results and the attribute texts inside the wrapper. Every parse
// is over JsonCpp's classic reader (comments dropped) after a nesting check, and none of these
// functions throws.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

namespace Quorvex {
namespace report {

// Deepest container nesting a report text may have; deeper text is refused before the parser
// sees it (the reader would recurse once per level and throw near a thousand).
inline constexpr unsigned kMaxReportJsonNesting = 512;

// Whether the first value of text[0, n) nests containers no deeper than `limit`. Text after the
// first value is not looked at, as the reader ignores it.
bool jsonNestingWithin(const char* text, size_t n, unsigned limit);

// Parses `text` into `value`: false for empty text, text nested deeper than
// kMaxReportJsonNesting, or text that is not JSON (`value` then unspecified).
bool loadJson(const std::string& text, Json::Value& value);

// JsonCpp's compact text of `value` (members in name order, one line feed at the end); empty
// when the writer fails.
std::string compactJson(const Json::Value& value);

// The members of the channel's wrapper.
inline constexpr char kWrapperAttrMember[] = "report_attr_zqquorvex_internal";
inline constexpr char kWrapperTextMember[] = "report_rpc_zqquorvex_internal";

// What a text received over the report channel (or handed to the master without attributes)
// turns out to be.
struct UnwrappedReport {
    enum Kind {
        Object,   // a JSON object (a wrapper when it holds the members above)
        Other,    // JSON that is neither null nor an object: the text is the report
        NotJson,  // no JSON, JSON null, or nested too deep: the text is the report
    };
    Kind kind = NotJson;
    // The report's own text: the wrapper's report member, else the text as given.
    std::string text;
    // The channel and type of the wrapper's attributes, both present as non-empty strings.
    bool attributed = false;
    std::string channel;
    std::string type;
};
UnwrappedReport unwrapReport(const std::string& text);

// A task result: as a worker sends it over the channel ("task_id", "task_status",
// "task_detail") or as the report cache keeps it ("taskId", "taskStatus", "taskDetail").
struct TaskResult {
    long long taskId = 0;
    long long status = 0;
    std::string detail;
};
enum class TaskResultParse {
    Ok,
    Incomplete,  // not an object with the three members
    Unreadable,  // the members are there but one cannot be read as its kind
};
// The worker's form: members present (of any kind) give Ok when they read as 64-bit integers
// and a text; a member missing gives Incomplete; a member of a kind that cannot be read so
// gives Unreadable.
TaskResultParse parseChannelTaskResult(const std::string& text, TaskResult& out);
// The cache's form: Ok only for an object whose "taskId" and "taskStatus" are integers and
// whose "taskDetail" is a string; anything else is Incomplete.
TaskResultParse parseStoredTaskResult(const std::string& text, TaskResult& out);

}  // namespace report
}  // namespace Quorvex
