// The service manager's VINTF check: what the fragments in the manifest folder declare, and
// that a VINTF-stable binder is published only under a declared instance.
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_stability.h>
#include <gtest/gtest.h>
#include <host/binder_host.h>

#include "EchoBinder.h"
#include "PrivateFolder.h"
#include "ServiceInstance.h"

namespace host_binder_test {
namespace {

// Writes small XML fragments into a private folder, points the manager at it through an
// environment variable, and then asks whether an instance is declared or tries to publish under
// it. Two tables hold the parsing rules, one row per folder content, and the rows get a new folder
// each. A fragment that cannot be read voids the whole folder, including the good fragments beside
// it. The last tests tie the declarations to publishing, where the stability mark on the binder
// decides whether they matter.
constexpr const char* kInstance = VIR_AUDIO_REMOTE::kServiceInstance;

// Wraps hal entries in the XML declaration and a root element that has both version and type. Rows
// that need a damaged root or prologue add text around the result or spell out the root
// themselves.
std::string Manifest(const std::string& hals) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<manifest version=\"1.0\" type=\"device\">\n" +
           hals + "</manifest>\n";
}

// The package name and the fqname join with a dot, giving
// vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default as the full instance name.
const std::string kFqNameHal =
    "  <hal format=\"aidl\">\n"
    "    <name>vendor.qarvo.hardware.audioremote</name>\n"
    "    <version>1</version>\n"
    "    <fqname>IAudioRemoteConnect/default</fqname>\n"
    "  </hal>\n";
// Has to stay below kFqNameHal: globals in one source file are initialised in the order they are
// defined, and this one reads the other.
const std::string kDeclaring = Manifest(kFqNameHal);

// A folder of fragments that AR_VINTF_MANIFEST_DIR points at while the test runs.
class VintfManifest : public ::testing::Test {
  protected:
    // Also called by hand between table rows, so it must work repeatedly within one test.
    void SetUp() override {
        folder = std::make_unique<ar_test::PrivateFolder>("vintf", "AR_VINTF_MANIFEST_DIR");
        dir = folder->path();
        ASSERT_FALSE(dir.empty());
    }

    // Unsets the variable before the folder object goes, so that it does not keep naming a dropped
    // folder. The reset runs while probe is still alive, because published binders report into it.
    void TearDown() override {
        unsetenv("AR_VINTF_MANIFEST_DIR");
        binder_host::resetServiceManager();
        folder.reset();
    }

    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call to the manager. Writing the same name again replaces the content.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder->file(name)) << text;
    }

    std::unique_ptr<ar_test::PrivateFolder> folder;
    std::string dir;
    EchoProbe probe;
};

// One row: files maps a file name to its text, and declared is the answer expected for instance.
// The what text only labels a failure.
struct FolderCase {
    const char* what;
    std::map<std::string, std::string> files;
    const char* instance;
    bool declared;
};

TEST_F(VintfManifest, DeclaresExactlyTheAidlInstancesOfReadableFragments) {
    // Lists two instances under one interface, so a reader that stopped at the first would find
    // other and miss default.
    const std::string interfaceForm = Manifest(
        "<hal format=\"aidl\"><name>vendor.qarvo.hardware.audioremote</name>"
        "<interface><name>IAudioRemoteConnect</name><instance>other</instance>"
        "<instance>default</instance></interface></hal>");
    // In the entities row, &#x2F; is the character reference for a slash, so the fqname reads
    // IAudioRemoteConnect/default once decoded and must match. The rows with b.xml keep a good
    // a.xml beside it, which shows that one bad fragment turns the answer to false.
    const std::vector<FolderCase> cases = {
        {"fqname form", {{"a.xml", kDeclaring}}, kInstance, true},
        {"interface and instance form", {{"a.xml", interfaceForm}}, kInstance, true},
        {"second instance of an interface",
         {{"a.xml", interfaceForm}},
         "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/other",
         true},
        {"instance not declared",
         {{"a.xml", kDeclaring}},
         "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/second",
         false},
        {"interface of another package",
         {{"a.xml", kDeclaring}},
         "vendor.other.IAudioRemoteConnect/default",
         false},
        {"name without an instance",
         {{"a.xml", kDeclaring}},
         "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect",
         false},
        {"a HIDL hal of the same name",
         {{"a.xml", Manifest("<hal format=\"hidl\"><name>vendor.qarvo.hardware.audioremote</name>"
                             "<fqname>IAudioRemoteConnect/default</fqname></hal>")}},
         kInstance,
         false},
        {"a hal without format, which is HIDL",
         {{"a.xml", Manifest("<hal><name>vendor.qarvo.hardware.audioremote</name>"
                             "<fqname>IAudioRemoteConnect/default</fqname></hal>")}},
         kInstance,
         false},
        {"entities and comments",
         {{"a.xml", Manifest("<!-- x --><hal format='aidl'><name>vendor.qarvo.hardware."
                             "audioremote</name><!-- y --><fqname>IAudioRemoteConnect&#x2F;"
                             "default</fqname></hal>")}},
         kInstance,
         true},
        {"files not named *.xml are not fragments",
         {{"a.xml", kDeclaring}, {"notes.txt", "not xml"}},
         kInstance,
         true},
        {"an empty folder", {}, kInstance, false},
        {"a broken fragment beside a good one",
         {{"a.xml", kDeclaring}, {"b.xml", "<manifest version=\"1.0\" type=\"device\">"}},
         kInstance,
         false},
        {"an empty fragment", {{"a.xml", kDeclaring}, {"b.xml", ""}}, kInstance, false},
        {"a root other than manifest",
         {{"a.xml", "<compatibility-matrix version=\"1.0\" type=\"framework\"/>"}},
         kInstance,
         false},
        {"a manifest without type",
         {{"a.xml", "<manifest version=\"1.0\">" + kFqNameHal + "</manifest>"}},
         kInstance,
         false},
        {"an AIDL version that is no number",
         {{"a.xml", Manifest("<hal format=\"aidl\"><name>vendor.qarvo.hardware.audioremote"
                             "</name><version>1.0</version>"
                             "<fqname>IAudioRemoteConnect/default</fqname></hal>")}},
         kInstance,
         false},
        {"an fqname with a HIDL version",
         {{"a.xml", Manifest("<hal format=\"aidl\"><name>vendor.qarvo.hardware.audioremote"
                             "</name><fqname>@1.0::IAudioRemoteConnect/default</fqname></hal>")}},
         kInstance,
         false},
        {"mismatched tags",
         {{"a.xml", Manifest("<hal format=\"aidl\"><name>vendor.qarvo.hardware.audioremote"
                             "</fqname></hal>")}},
         kInstance,
         false},
        {"an unknown entity",
         {{"a.xml", Manifest("<hal format=\"aidl\"><name>&vendor;</name></hal>")}},
         kInstance,
         false},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& file : c.files)
            write(file.first, file.second);
        // An EXPECT lets the remaining rows run after one fails.
        EXPECT_EQ(AServiceManager_isDeclared(c.instance), c.declared);
        // Gives the next row an empty folder. Without this, the a.xml of the notes.txt row would
        // still be there for the empty folder row, which writes nothing and expects false.
        TearDown();
        SetUp();
    }
}

// Fragments a lenient reader would take, each one declaring the instance if it were read.
TEST_F(VintfManifest, MalformedFragmentsThatWouldDeclareAreUnreadable) {
    // Needs no version element: the interface form in the table above has none either and is
    // expected to declare.
    const std::string hal =
        "<hal format=\"aidl\"><name>vendor.qarvo.hardware.audioremote</name>"
        "<fqname>IAudioRemoteConnect/default</fqname></hal>";
    // Where a second hal carries the damage, the good one stands before it, so a reader that
    // collected instances as it went would already have found the match. The whole file has to be
    // refused instead. CDATA is legal XML, yet it is refused here too.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a DOCTYPE", "<!DOCTYPE manifest>" + Manifest(hal)},
        {"CDATA", Manifest("<hal format=\"aidl\"><name>vendor.qarvo.hardware.audioremote</name>"
                           "<fqname><![CDATA[IAudioRemoteConnect/default]]></fqname></hal>")},
        {"text before the root", "stray" + Manifest(hal)},
        {"a second root element", Manifest(hal) + "<manifest version=\"1.0\" type=\"device\"/>"},
        {"an unknown entity beside the declaration",
         Manifest(hal + "<hal format=\"aidl\"><name>&other;</name></hal>")},
        {"a bare ampersand", Manifest(hal + "<hal format=\"aidl\"><name>a&b</name></hal>")},
        {"a character reference to nothing",
         Manifest(hal + "<hal format=\"aidl\"><name>a&#0;</name></hal>")},
        {"'<' in an attribute",
         "<manifest version=\"1.0\" type=\"device\" note=\"<\">" + hal + "</manifest>"},
        {"an unquoted attribute", "<manifest version=1.0 type=\"device\">" + hal + "</manifest>"},
        {"an attribute given twice",
         "<manifest version=\"1.0\" version=\"2.0\" type=\"device\">" + hal + "</manifest>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        write("a.xml", c.second);
        EXPECT_FALSE(AServiceManager_isDeclared(kInstance));
        TearDown();
        SetUp();
    }
}

TEST_F(VintfManifest, AMissingFolderDeclaresNothing) {
    // Replaces the value from SetUp with a subfolder that is never created; TearDown unsets it
    // again.
    setenv("AR_VINTF_MANIFEST_DIR", (dir + "/absent").c_str(), 1);
    EXPECT_FALSE(AServiceManager_isDeclared(kInstance));
}

TEST_F(VintfManifest, TheTreesOwnFragmentDeclaresTheService) {
    // Undoes the setting from SetUp, so the manager falls back to its default place for fragments.
    unsetenv("AR_VINTF_MANIFEST_DIR");
    EXPECT_TRUE(AServiceManager_isDeclared(kInstance));
}

TEST_F(VintfManifest, AVintfStableBinderIsPublishedOnlyUnderADeclaredInstance) {
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    AIBinder_markVintfStability(binder.get());

    // The folder is still empty here, so the marked binder has no declaration to match and is
    // refused.
    EXPECT_EQ(AServiceManager_addService(binder.get(), kInstance), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AServiceManager_checkService(kInstance), nullptr);
    // The refused call must leave only the test's own reference.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);

    // The same binder and name are accepted once this file exists, so the earlier refusal must not
    // be remembered.
    write("a.xml", kDeclaring);
    ASSERT_EQ(AServiceManager_addService(binder.get(), kInstance), EX_NONE);
    EXPECT_EQ(ndk::SpAIBinder(AServiceManager_checkService(kInstance)), binder);
}

// Counterpart to the test above: same instance and an empty folder, but no mark on the binder, so
// publishing succeeds at once.
TEST_F(VintfManifest, AnUnmarkedBinderNeedsNoDeclaration) {
    ndk::SpAIBinder binder = newEchoBinder(binder_host::kSelfPeer, &probe);
    EXPECT_EQ(AServiceManager_addService(binder.get(), kInstance), EX_NONE);
    EXPECT_EQ(ndk::SpAIBinder(AServiceManager_checkService(kInstance)), binder);
}

// Uses no fixture, since it needs neither folder nor manager. The call runs in a child process,
// which has to die with "null binder" in its error output.
TEST(VintfStabilityDeathTest, MarkingANullBinderStopsTheProcess) {
    // This style starts the test program afresh for the child instead of only forking, so threads
    // left by earlier tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(AIBinder_markVintfStability(nullptr), "null binder");
}

}  // namespace
}  // namespace host_binder_test
