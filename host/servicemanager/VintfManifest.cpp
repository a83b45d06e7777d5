/*
 * Works out which AIDL instances the manifest folder declares, and from that whether a binder may
 * be published under a name. Lookups go through readFolder, which passes each document down from
 * addFragment to addAidlHal and on to addFqName or addInterface; these collect
 * "package.IInterface/instance" strings in one Declared. A failure at any level travels back up as
 * false with its reason in `error`, and readFolder then empties the set, so callers see the names
 * of all fragments or none. Nothing is cached between calls.
 */
#include "VintfManifest.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <android/log.h>

#include "Binder.h"
#include "XmlTree.h"

namespace binder_impl {
namespace {

constexpr const char* kTag = "servicemanager";

// The size test must come first: for a text shorter than `end` the subtraction would wrap around
// and compare would throw.
bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Empty text is refused explicitly because all_of accepts an empty range. The cast is needed since
// isdigit is undefined for negative char values.
bool isWholeNumber(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// `IFoo_2` passes; `2Foo`, `a.IFoo` and empty text do not.
bool isIdentifier(const std::string& s) {
    return !s.empty() && !std::isdigit(static_cast<unsigned char>(s[0])) &&
           std::all_of(s.begin(), s.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
           });
}

// The slash separates interface from instance in the collected strings, so a name may not contain
// one.
bool isInstanceName(const std::string& s) {
    return !s.empty() && s.find('/') == std::string::npos;
}

struct Declared {
    std::set<std::string> instances;
    std::string error;  // why a fragment could not be read; empty when all were
};

// Returns false so that callers can record the reason and leave in one statement.
bool fail(Declared* declared, const std::string& why) {
    declared->error = why;
    return false;
}

// `IInterface/instance`, the one form an AIDL fqname takes.
bool addFqName(const std::string& package, const std::string& fqname, Declared* declared) {
    const size_t slash = fqname.find('/');
    // The split is at the first slash. With package `a.b`, `IFoo/default` becomes
    // `a.b.IFoo/default`, while `IFoo/x/y` is refused because the remainder `x/y` still holds a
    // slash.
    if (slash == std::string::npos || !isIdentifier(fqname.substr(0, slash)) ||
        !isInstanceName(fqname.substr(slash + 1)))
        return fail(declared, "fqname '" + fqname + "' is not IInterface/instance");
    declared->instances.insert(package + "." + fqname);
    return true;
}

bool addInterface(const std::string& package, const XmlElement& interface, Declared* declared) {
    std::string name;
    std::vector<std::string> instances;
    // Children are gathered before use, so <instance> may stand ahead of <name>. A later <name>
    // overrides an earlier one.
    for (const XmlElement& child : interface.children) {
        if (child.name == "name")
            name = child.text;
        else if (child.name == "instance")
            instances.push_back(child.text);
    }
    if (!isIdentifier(name))
        return fail(declared, "<interface> without a valid <name>");
    // An interface without instances is valid and adds nothing; a repeated instance is merged by
    // the set.
    for (const std::string& instance : instances) {
        if (!isInstanceName(instance))
            return fail(declared, "instance '" + instance + "' of " + name + " is not a name");
        declared->instances.insert(package + "." + name + "/" + instance);
    }
    return true;
}

bool addAidlHal(const XmlElement& hal, Declared* declared) {
    std::string package;
    // The first pass finds the package, which the second needs for each string it builds, so the
    // order of the children does not matter. Versions are checked but not stored.
    for (const XmlElement& child : hal.children) {
        if (child.name == "name")
            package = child.text;
        else if (child.name == "version" && !isWholeNumber(child.text))
            return fail(declared, "AIDL version '" + child.text + "' is not a number");
    }
    // Element text is not trimmed, so a space or line break around the package name refuses the
    // fragment.
    if (package.empty() || package.find_first_of(" \t\n/") != std::string::npos)
        return fail(declared, "<hal format=\"aidl\"> without a valid <name>");
    for (const XmlElement& child : hal.children) {
        if (child.name == "fqname" && !addFqName(package, child.text, declared))
            return false;
        if (child.name == "interface" && !addInterface(package, child, declared))
            return false;
    }
    return true;
}

bool addFragment(const std::string& document, Declared* declared) {
    XmlElement root;
    std::string error;
    if (!parseXml(document, &root, &error))
        return fail(declared, error);
    if (root.name != "manifest")
        return fail(declared, "the root element is <" + root.name + ">, not <manifest>");
    auto type = root.attributes.find("type");
    if (root.attributes.count("version") == 0 || type == root.attributes.end() ||
        (type->second != "device" && type->second != "framework"))
        return fail(declared, "<manifest> needs a version and a type of device or framework");
    for (const XmlElement& child : root.children) {
        if (child.name != "hal")
            continue;
        auto format = child.attributes.find("format");
        // A <hal> with no format, or one other than aidl, is passed over with its contents
        // unchecked.
        if (format != child.attributes.end() && format->second == "aidl" &&
            !addAidlHal(child, declared))
            return false;
    }
    return true;
}

// Every *.xml file of the folder, in name order, read afresh: the folder may change between
// calls, as tests change it.
Declared readFolder(const std::string& dir) {
    Declared declared;
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        // A missing folder is an error, whereas a folder without .xml files gives an empty set and
        // no error.
        declared.error = "no folder " + dir;
        return declared;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        if (endsWith(entry->d_name, ".xml"))
            names.push_back(entry->d_name);
    }
    closedir(folder);
    // readdir promises no order; sorting makes the same file be reported first when several are
    // unreadable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        if (file.is_open())
            text << file.rdbuf();
        if (!file.is_open() || file.bad() || !addFragment(text.str(), &declared)) {
            // An `error` still empty here means the file itself could not be opened or read;
            // otherwise addFragment has left the reason, and the path is put before it.
            declared.error = path + ": " + (declared.error.empty() ? "unreadable" : declared.error);
            declared.instances.clear();
            return declared;
        }
    }
    return declared;
}

}  // namespace

std::string vintfManifestDir() {
    const char* fromEnvironment = std::getenv("AR_VINTF_MANIFEST_DIR");
    // A variable set to empty text counts as unset.
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0')
        return fromEnvironment;
    return AR_DEFAULT_VINTF_MANIFEST_DIR;
}

bool vintfDeclares(const char* instance) {
    const Declared declared = readFolder(vintfManifestDir());
    if (!declared.error.empty()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "no VINTF manifest: %s",
                            declared.error.c_str());
    }
    // After an error the set is empty, so this yields false.
    return declared.instances.count(instance) != 0;
}

std::vector<std::string> vintfDeclaredInstances(const std::string& descriptor) {
    const Declared declared = readFolder(vintfManifestDir());
    std::vector<std::string> names;
    if (!declared.error.empty()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "no VINTF manifest: %s",
                            declared.error.c_str());
        return names;
    }
    // The closing slash keeps `a.IFoo` from matching `a.IFooBar/default`.
    const std::string prefix = descriptor + "/";
    for (const std::string& instance : declared.instances) {
        if (instance.compare(0, prefix.size(), prefix) == 0)
            names.push_back(instance);
    }
    return names;
}

bool meetsVintfDeclaration(const AIBinder* binder, const char* instance) {
    // The flag is tested first, so a binder that is not VINTF-stable passes under any name without
    // the folder being read.
    if (!binder->vintfStable.load(std::memory_order_acquire) || vintfDeclares(instance))
        return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "%s is VINTF-stable but no manifest fragment in %s declares it", instance,
                        vintfManifestDir().c_str());
    return false;
}

}  // namespace binder_impl
