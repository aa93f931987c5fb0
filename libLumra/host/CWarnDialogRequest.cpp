/*
 * Copies a request by taking the whole record first and then swapping each borrowed pointer for
 * one into storage this object owns. Strings go through keep(), and the two detail arrays through
 * keepArray(), which calls keep() for each element.
 */
#include "host/CWarnDialogRequest.h"

namespace lumra {

CWarnDialogRequest::CWarnDialogRequest(const SWarnDialogParam& source) : m_param(source) {
    const bool rows =
        source.detailKeys != nullptr && source.detailValues != nullptr && source.detailCount != 0;
    m_param.title = keep(source.title);
    m_param.text = keep(source.text);
    m_param.tipTitle = keep(source.tipTitle);
    m_param.tipText = keep(source.tipText);
    m_param.cancelText = keep(source.cancelText);
    m_param.okText = keep(source.okText);
    m_param.countDownText = keep(source.countDownText);
    m_param.targetPath = keep(source.targetPath);
    m_param.targetFileName = keep(source.targetFileName);
    // Rows are only ever read when both arrays are there; a lone array is never read.
    if (rows) {
        m_param.detailKeys = keepArray(source.detailKeys, source.detailCount, m_keys);
        m_param.detailValues = keepArray(source.detailValues, source.detailCount, m_values);
    } else {
        // detailCount keeps the source's value here, so a reader must test both pointers before
        // looping up to it.
        m_param.detailKeys = nullptr;
        m_param.detailValues = nullptr;
    }
}

// Null stays null, so readers can still tell a missing text from an empty one.
const char* CWarnDialogRequest::keep(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    m_texts.emplace_back(text);
    return m_texts.back().c_str();
}

// Appends to `pointers`, so each vector serves one call. Null elements are kept, which leaves keys
// and values paired by index.
const char** CWarnDialogRequest::keepArray(const char* const* source, uint64_t count,
                                           std::vector<const char*>& pointers) {
    pointers.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        pointers.push_back(keep(source[i]));
    }
    return pointers.data();
}

}  // namespace lumra
