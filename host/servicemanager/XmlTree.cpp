/*
 * Turns a manifest document into a tree of XmlElement values that does not depend on tinyxml2's
 * objects. parseXml has tinyxml2 parse the text with entities left alone, checks that the top
 * level holds one element, and calls convert, which copies that element and its descendants.
 * decodeEntities and appendUtf8 turn references in attributes and text into characters. The first
 * refusal stops the work and returns false with a reason, and the tree may then be partly filled.
 */
#include "XmlTree.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace binder_impl {
namespace {

// Writes one to four bytes depending on the size of the code. For example, 0x20AC takes the third
// branch and gives E2 82 AC. The caller must keep the code at or below 0x10FFFF.
void appendUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// tinyxml2 passes an entity it does not know through as text; a fragment with one is
// unreadable, so entities are decoded here, from the text as written.
bool decodeEntities(const char* raw, std::string* out, std::string* error) {
    static const std::map<std::string, char> named = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const char* p = raw; *p != '\0';) {
        if (*p != '&') {
            *out += *p++;
            continue;
        }
        const char* end = std::strchr(p, ';');
        // The semicolon must lie within 12 characters of the ampersand, so a bare ampersand is not
        // paired with a semicolon far along the text. The longest plain reference, "&#x10FFFF;",
        // needs 9.
        if (end == nullptr || end - p > 12)
            return fail(error, "unterminated entity");
        const std::string ref(p + 1, end);
        auto it = named.find(ref);
        if (it != named.end()) {
            *out += it->second;
        } else if (ref.size() > 1 && ref[0] == '#') {
            // Only a lowercase x marks hexadecimal: "&#x41;" leaves the digits "41", read in base
            // 16 as 65, the letter A.
            const bool hex = ref[1] == 'x';
            const std::string digits = ref.substr(hex ? 2 : 1);
            char* rest = nullptr;
            const unsigned long code = std::strtoul(digits.c_str(), &rest, hex ? 16 : 10);
            // strtoul by itself would skip leading spaces and accept a sign, so the first
            // character must be a digit. Zero and codes above 0x10FFFF are refused, which also
            // covers the maximum value strtoul returns on overflow and keeps the cast below from
            // losing bits.
            if (digits.empty() || *rest != '\0' ||
                !std::isxdigit(static_cast<unsigned char>(digits[0])) || code == 0 ||
                code > 0x10FFFF)
                return fail(error, "bad character reference &" + ref + ";");
            appendUtf8(static_cast<uint32_t>(code), out);
        } else {
            return fail(error, "unknown entity &" + ref + ";");
        }
        // Continues after the semicolon, so decoded output is not decoded again: "&amp;lt;"
        // becomes the text "&lt;" and not a less-than sign.
        p = end + 1;
    }
    return true;
}

// Calls itself for each child element, so document order is kept among children. A failure in a
// descendant ends the whole conversion.
bool convert(const tinyxml2::XMLElement& from, XmlElement* to, std::string* error) {
    to->name = from.Name();
    for (const tinyxml2::XMLAttribute* a = from.FirstAttribute(); a != nullptr; a = a->Next()) {
        // tinyxml2 takes '<' in a value as a character; XML does not.
        if (std::strchr(a->Value(), '<') != nullptr)
            return fail(error, std::string("'<' in attribute ") + a->Name());
        std::string value;
        if (!decodeEntities(a->Value(), &value, error))
            return false;
        to->attributes[a->Name()] = value;
    }
    for (const tinyxml2::XMLNode* n = from.FirstChild(); n != nullptr; n = n->NextSibling()) {
        if (const tinyxml2::XMLElement* element = n->ToElement()) {
            to->children.emplace_back();
            // The pointer to the new child stays valid during the call, because the recursion adds
            // only to that child's own list and not to this one.
            if (!convert(*element, &to->children.back(), error))
                return false;
        } else if (const tinyxml2::XMLText* text = n->ToText()) {
            if (text->CData())
                return fail(error, "CDATA in <" + to->name + ">");
            // Text split by a comment or a child element is joined into one string: "ab", a
            // comment, then "cd" gives "abcd".
            if (!decodeEntities(text->Value(), &to->text, error))
                return false;
        } else if (n->ToComment() == nullptr) {
            // Comments are dropped without a trace; a node that is neither element, text nor
            // comment ends here.
            return fail(error, "unsupported markup in <" + to->name + ">");
        }
    }
    return true;
}

}  // namespace

bool parseXml(const std::string& document, XmlElement* root, std::string* error) {
    *root = XmlElement();
    // Entities stay as written, for decodeEntities to judge.
    tinyxml2::XMLDocument parsed(/*processEntities=*/false);
    if (parsed.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS)
        return fail(error, parsed.ErrorStr());
    // tinyxml2 takes a DOCTYPE, text and several elements at the top; a manifest has one
    // element and, around it, a declaration and comments only.
    const tinyxml2::XMLElement* only = nullptr;
    // The whole top level is checked before anything is converted, so markup after the root
    // element is refused too.
    for (const tinyxml2::XMLNode* n = parsed.FirstChild(); n != nullptr; n = n->NextSibling()) {
        if (const tinyxml2::XMLElement* element = n->ToElement()) {
            if (only != nullptr)
                return fail(error, "content after the root element");
            only = element;
        } else if (n->ToComment() == nullptr && n->ToDeclaration() == nullptr) {
            return fail(error, "unsupported markup outside the root element");
        }
    }
    // Reached with null when the document holds, for example, only comments.
    if (only == nullptr)
        return fail(error, "no root element");
    // The element belongs to the local parsed document, so everything must be copied out before
    // this function returns.
    return convert(*only, root, error);
}

}  // namespace binder_impl
