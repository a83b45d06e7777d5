// VINTF manifest fragments read as a tree of elements, attributes and text. tinyxml2 parses;
// this adds the refusals a manifest reader owes the device (see parseXml).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace binder_impl {

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // the character data directly inside, entities decoded, kept as written
    std::vector<XmlElement> children;
};

// One root element, with an optional declaration and comments around it. Anything else (a
// DOCTYPE, CDATA, an unknown entity, a stray character) makes the document unreadable: false,
// with the reason in `error`.
bool parseXml(const std::string& document, XmlElement* root, std::string* error);

}  // namespace binder_impl
