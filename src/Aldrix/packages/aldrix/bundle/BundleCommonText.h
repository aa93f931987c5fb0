// The text of an integer-keyed bundle in the form the serializer writes it, read in one pass
// without a JSON tree in between. Text in any other form is left to the general reader.
#pragma once

#include "IDataBundle.h"

namespace Aldrix {
namespace bundlejson {

// Reads `text` into `bundle` when it is in the common form: spaces aside, an object whose
// members are named by decimal keys (no leading zeros, no "-0") and are objects of exactly
// the members "type" (an integer) and "value", with texts free of \u escapes, numbers free of
// fractions and exponents, containers nested at most 64 deep, no comments, no key twice and
// nothing but spaces after the object. Then the bundle holds what the general reader would
// read from the same text. False for text in any other form, and for a value the bundle
// refuses: the bundle may then hold part of the text, and the caller reads the text the
// general way instead.
bool readCommonIntBundleText(const char* text, IIntDataBundle& bundle);

}  // namespace bundlejson
}  // namespace Aldrix
