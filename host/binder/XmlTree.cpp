/*
 * Parses a small subset of XML into a tree of XmlElement by recursive descent. parseXml runs one
 * Reader over the document: it skips blanks, comments and processing instructions around a single
 * root, and each element reads its attributes, text and children in turn. The reading methods
 * share one position that moves forward only. A method that returns false has recorded its reason
 * through fail, and its callers pass the false straight up, so the first error is the one
 * reported.
 */
#include "XmlTree.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace binder_impl {
namespace {

// Hostile nesting ends as an error, not as a deep recursion.
constexpr int kMaxDepth = 64;

// The cast matters: a plain char may be negative for bytes above 0x7F, which the ctype functions
// do not accept.
bool isNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}

bool isNameChar(char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Appends one code point as one to four bytes, the first holding the top bits and each later one
// six more. 0xE9 takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29, giving C3 A9. The caller keeps
// `code` at or below 0x10FFFF, which fits four bytes.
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

// Keeps a reference to the document, not a copy, so the string must outlive the reader. One reader
// serves one parse, as the position is never reset.
class Reader {
  public:
    explicit Reader(const std::string& document) : mText(document) {}

    bool document(XmlElement* root) {
        if (!skipMisc())
            return false;
        if (!element(root, 0))
            return false;
        if (!skipMisc())
            return false;
        return atEnd() || fail("content after the root element");
    }

    const std::string& error() const { return mError; }

  private:
    bool atEnd() const { return mPos >= mText.size(); }
    // compare throws if mPos is past the end of the text, so the position may reach size() but not
    // exceed it. Near the end it compares fewer characters and simply yields false.
    bool startsWith(const char* s) const { return mText.compare(mPos, std::strlen(s), s) == 0; }

    // Always returns false, so a caller can record the error and leave in one statement. The
    // offset is the position at that moment, counted in bytes from 0.
    bool fail(const std::string& what) {
        mError = what + " at offset " + std::to_string(mPos);
        return false;
    }

    void skipSpace() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(mText[mPos])))
            ++mPos;
    }

    // Past `end`, which must come before the document ends.
    bool skipPast(const char* end, const char* what) {
        // The position stays put when the end is not found, so the error points at where the
        // construct began.
        size_t at = mText.find(end, mPos);
        if (at == std::string::npos)
            return fail(std::string("unterminated ") + what);
        mPos = at + std::strlen(end);
        return true;
    }

    // A comment or a processing instruction (the XML declaration among them), if one starts
    // here; `skipped` tells whether one did.
    bool skipIgnorable(bool* skipped) {
        *skipped = true;
        if (startsWith("<!--"))
            return skipPast("-->", "comment");
        if (startsWith("<?"))
            return skipPast("?>", "processing instruction");
        *skipped = false;
        return true;
    }

    // Blanks and whatever skipIgnorable skips, around the root element.
    bool skipMisc() {
        // Blanks and ignorable parts may alternate, so it goes round until a pass finds nothing to
        // skip.
        for (bool skipped = true; skipped;) {
            skipSpace();
            if (!skipIgnorable(&skipped))
                return false;
        }
        return true;
    }

    // Replaces `out` rather than appending, and requires at least one character.
    bool name(std::string* out) {
        if (atEnd() || !isNameStart(mText[mPos]))
            return fail("a name expected");
        size_t start = mPos;
        while (!atEnd() && isNameChar(mText[mPos]))
            ++mPos;
        *out = mText.substr(start, mPos - start);
        return true;
    }

    // Called with the position on the '&', and appends the decoded character. The position moves
    // only on success, so an error names the offset of the '&'.
    bool entity(std::string* out) {
        size_t end = mText.find(';', mPos);
        // The limit stops a stray '&' from pairing with a distant ';'. The longest code point in
        // hex, "&#x10FFFF;", has its ';' only 9 characters on.
        if (end == std::string::npos || end - mPos > 12)
            return fail("unterminated entity");
        const std::string ref = mText.substr(mPos + 1, end - mPos - 1);
        static const std::map<std::string, char> named = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        auto it = named.find(ref);
        if (it != named.end()) {
            *out += it->second;
        } else if (ref.size() > 1 && ref[0] == '#') {
            // "&#x41;" and "&#65;" both give 'A': the first leaves digits "41" in base 16, the
            // second "65" in base 10.
            const bool hex = ref[1] == 'x';
            const std::string digits = ref.substr(hex ? 2 : 1);
            char* rest = nullptr;
            unsigned long code = std::strtoul(digits.c_str(), &rest, hex ? 16 : 10);
            // strtoul would accept leading blanks or a sign, so the first character is checked as
            // a digit. A non-empty rest catches trailing junk, such as the 'a' in "&#6a;".
            if (digits.empty() || *rest != '\0' ||
                !std::isxdigit(static_cast<unsigned char>(digits[0])) || code == 0 ||
                code > 0x10FFFF)
                return fail("bad character reference &" + ref + ";");
            appendUtf8(static_cast<uint32_t>(code), out);
        } else {
            return fail("unknown entity &" + ref + ";");
        }
        mPos = end + 1;
        return true;
    }

    // Character data up to the next tag, entities decoded.
    bool characters(std::string* out) {
        while (!atEnd() && mText[mPos] != '<') {
            if (mText[mPos] == '&') {
                if (!entity(out))
                    return false;
            } else {
                *out += mText[mPos++];
            }
        }
        return true;
    }

    // Stops on the '/' or '>' without consuming it, so that element can tell an empty tag from an
    // opening one.
    bool attributes(XmlElement* element) {
        for (;;) {
            const size_t before = mPos;
            skipSpace();
            if (atEnd())
                return fail("unterminated tag <" + element->name);
            if (mText[mPos] == '/' || mText[mPos] == '>')
                return true;
            // Nothing was skipped, so the name or value just read runs straight into this
            // character, as in a="1"b="2".
            if (mPos == before)
                return fail("blank expected before an attribute");
            std::string key;
            if (!name(&key))
                return false;
            skipSpace();
            if (atEnd() || mText[mPos] != '=')
                return fail("'=' expected after attribute " + key);
            ++mPos;
            skipSpace();
            if (atEnd() || (mText[mPos] != '"' && mText[mPos] != '\''))
                return fail("quoted value expected for attribute " + key);
            // Only the same quote ends the value, so the other kind may appear inside it.
            const char quote = mText[mPos++];
            std::string value;
            while (!atEnd() && mText[mPos] != quote) {
                if (mText[mPos] == '<')
                    return fail("'<' in attribute " + key);
                if (mText[mPos] == '&') {
                    if (!entity(&value))
                        return false;
                } else {
                    value += mText[mPos++];
                }
            }
            if (atEnd())
                return fail("unterminated value of attribute " + key);
            ++mPos;
            // emplace does not overwrite an existing key, so a repeated attribute is detected
            // here.
            if (!element->attributes.emplace(key, value).second)
                return fail("attribute " + key + " given twice");
        }
    }

    // Fills `out` from the '<' at the position through the end of the element. The root is depth
    // 0, so depth 64 is still accepted and 65 fails.
    bool element(XmlElement* out, int depth) {
        if (depth > kMaxDepth)
            return fail("elements nested too deeply");
        if (atEnd() || mText[mPos] != '<')
            return fail("an element expected");
        ++mPos;
        if (!name(&out->name) || !attributes(out))
            return false;
        if (startsWith("/>")) {
            mPos += 2;
            return true;
        }
        ++mPos;  // '>'
        for (;;) {
            // Appends, so text around children and comments is joined: <a>x<b/>y</a> gives a the
            // text "xy", and where the child stood is not kept.
            if (!characters(&out->text))
                return false;
            if (atEnd())
                return fail("<" + out->name + "> is not closed");
            bool skipped = false;
            if (!skipIgnorable(&skipped))
                return false;
            if (skipped)
                continue;
            // Comments were taken above, so what is left here, such as a CDATA section, is
            // refused.
            if (startsWith("<!")) {
                return fail("unsupported markup");
            } else if (startsWith("</")) {
                mPos += 2;
                std::string closing;
                if (!name(&closing))
                    return false;
                // Blanks are allowed after the closing name, as in </a >, but not before it.
                skipSpace();
                if (closing != out->name || atEnd() || mText[mPos] != '>')
                    return fail("</" + closing + "> does not close <" + out->name + ">");
                ++mPos;
                return true;
            } else {
                out->children.emplace_back();
                // The recursion adds only to the child's own list, so the pointer to this new last
                // child stays valid throughout.
                if (!element(&out->children.back(), depth + 1))
                    return false;
            }
        }
    }

    const std::string& mText;
    size_t mPos = 0;
    std::string mError;
};

}  // namespace

// `root` is cleared first, so nothing of an earlier tree remains. After a failure it may hold the
// part read so far; `error` is written only then.
bool parseXml(const std::string& document, XmlElement* root, std::string* error) {
    Reader reader(document);
    *root = XmlElement();
    if (reader.document(root))
        return true;
    *error = reader.error();
    return false;
}

}  // namespace binder_impl
