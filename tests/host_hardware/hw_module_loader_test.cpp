// Finding, loading and refusing modules.
#include <android/log.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <hardware/hardware.h>
#include <host/log_capture.h>
#include <host/module_registry.h>

namespace {

// Checks how a class id and an optional instance name lead to a module: which registered record or
// file is chosen, and what is refused with which status and log line. A lookup gives 0 and the
// module, -ENOENT when nothing of that name is found, or -EINVAL for a bad argument or a file that
// is no module of the class. Registrations and the search path outlive a single lookup, so the
// fixture resets both around each test and starts with kDirA as the only directory. Tests that
// need other directories or records set them up themselves.
const std::string kDirA = HW_TEST_DIR_A;
const std::string kDirB = HW_TEST_DIR_B;

class ModuleLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_hw::clearModules();
        host_hw::setModuleSearchPath(kDirA);
    }
    void TearDown() override {
        host_hw::clearModules();
        // An empty path removes the override, after which the environment or the built-in
        // directory decides again.
        host_hw::setModuleSearchPath("");
    }

    // An error line of the loader that contains every one of these texts.
    static bool loggedError(const host_log::LogCapture& capture,
                            const std::vector<std::string>& parts) {
        for (const auto& line : capture.lines()) {
            // Starts out false for a line of another priority, so its text cannot make it match.
            // The texts must all be in one line; finding them spread over several does not count.
            bool all = line.priority == ANDROID_LOG_ERROR;
            for (const auto& part : parts) {
                all = all && line.text.find(part) != std::string::npos;
            }
            if (all) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ModuleLoaderTest, FoundModuleIsLoadedOnceAndOpensItsDevice) {
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module_by_class("testclass", "good", &module), 0);
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(module->id, "testclass");
    EXPECT_STREQ(module->name, "good");
    // The module file leaves dso unset in its record, so a value here was put in by the loader.
    EXPECT_NE(module->dso, nullptr);

    hw_device_t* device = nullptr;
    // openDevice in the module file accepts only this id; another gives -EINVAL and a null device.
    ASSERT_EQ(module->methods->open(module, "test_device", &device), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->module, module);
    // close frees the device, so it must not be touched after this.
    EXPECT_EQ(device->close(device), 0);

    const hw_module_t* again = nullptr;
    ASSERT_EQ(hw_get_module_by_class("testclass", "good", &again), 0);
    // The same pointer, not an equal copy: the second lookup reuses the loaded module.
    EXPECT_EQ(again, module);
}

TEST_F(ModuleLoaderTest, WithoutInstanceTheClassFileIsUsed) {
    // Null and empty both mean no instance. The cast gives the list a single element type; a bare
    // nullptr beside a string literal would not compile.
    for (const char* inst : {static_cast<const char*>(nullptr), ""}) {
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module_by_class("testclass", inst, &module), 0);
        EXPECT_STREQ(module->name, "no instance");
    }
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module("testclass", &module), 0);
    EXPECT_STREQ(module->name, "no instance");
}

TEST_F(ModuleLoaderTest, FilesThatAreNotModulesOfTheClassAreRefusedWithAReason) {
    const struct {
        const char* inst;
        std::string reason;
    } cases[] = {
        {"wrongid", "has id \"otherclass\", expected \"testclass\""},
        {"nullid", "has id \"(null)\", expected \"testclass\""},
        {"nohmi", "has no symbol HMI: "},
        {"notelf", "cannot load module "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inst);
        // For the first case this is kDirA followed by "/testclass.wrongid.default.so". The error
        // line must name the file as well as the reason.
        const std::string path = kDirA + "/testclass." + c.inst + ".default.so";
        host_log::LogCapture capture;
        const hw_module_t* module = nullptr;
        EXPECT_EQ(hw_get_module_by_class("testclass", c.inst, &module), -EINVAL);
        EXPECT_EQ(module, nullptr);
        EXPECT_TRUE(loggedError(capture, {path, c.reason}));
        // A refused file is not remembered as loaded.
        EXPECT_EQ(hw_get_module_by_class("testclass", c.inst, &module), -EINVAL);
    }
}

TEST_F(ModuleLoaderTest, NoFileInAnyDirectoryIsNotFound) {
    // Unlike the refusals above, nothing usable is found here, hence -ENOENT. "onlyb" exists, but
    // only in kDirB, which is not searched; "::" consists of empty entries alone.
    const struct {
        std::string path;
        const char* inst;
    } cases[] = {
        {kDirA, "missing"}, {kDirA, "isdir"},  // a directory of that name is not a module file
        {kDirA, "onlyb"},   {"/nonexistent/dir", "good"},
        {"::", "good"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.inst);
        host_hw::setModuleSearchPath(c.path);
        // A new capture for each case, so that an earlier case's line cannot satisfy this one.
        host_log::LogCapture capture;
        const hw_module_t* module = nullptr;
        EXPECT_EQ(hw_get_module_by_class("testclass", c.inst, &module), -ENOENT);
        EXPECT_EQ(module, nullptr);
        // Only the file name is required, as the failure concerns the whole path and not one
        // directory.
        EXPECT_TRUE(loggedError(capture, {std::string("testclass.") + c.inst + ".default.so"}));
    }
}

TEST_F(ModuleLoaderTest, DirectoriesAreSearchedInOrder) {
    // "order" exists in both directories, and the module's name tells which file was loaded. The
    // first two cases swap the directories within one test, so a module loaded under one path must
    // not answer for another. Missing directories and empty entries are passed over.
    const struct {
        std::string path;
        const char* inst;
        const char* name;
    } cases[] = {
        {kDirA + ":" + kDirB, "order", "order A"},     {kDirB + ":" + kDirA, "order", "order B"},
        {"/nonexistent:" + kDirB, "order", "order B"}, {"::" + kDirB + ":", "order", "order B"},
        {kDirA + ":" + kDirB, "onlyb", "only B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.inst);
        host_hw::setModuleSearchPath(c.path);
        const hw_module_t* module = nullptr;
        ASSERT_EQ(hw_get_module_by_class("testclass", c.inst, &module), 0);
        EXPECT_STREQ(module->name, c.name);
    }
}

TEST_F(ModuleLoaderTest, RegisteredModuleWinsOverFiles) {
    // Static so that the records outlive their registration: a lookup hands out this very pointer.
    static hw_module_methods_t methods{};
    static hw_module_t registered{};
    registered.id = "testclass";
    registered.name = "registered";
    registered.methods = &methods;

    host_hw::registerModule("testclass", "good", &registered);
    host_hw::registerModule("audio", "r_connect", &registered);  // no such file anywhere
    // Registered with a null instance and looked up below with an empty one; both name the same
    // entry.
    host_hw::registerModule("testclass", nullptr, &registered);
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module_by_class("testclass", "good", &module), 0);
    EXPECT_EQ(module, &registered);
    ASSERT_EQ(hw_get_module_by_class("audio", "r_connect", &module), 0);
    EXPECT_EQ(module, &registered);
    ASSERT_EQ(hw_get_module_by_class("testclass", "", &module), 0);
    EXPECT_EQ(module, &registered);

    // Removing the registration uncovers the file of the same name, which is found from here on.
    host_hw::unregisterModule("testclass", "good");
    ASSERT_EQ(hw_get_module_by_class("testclass", "good", &module), 0);
    EXPECT_STREQ(module->name, "good");
    host_hw::clearModules();
    // With its registration gone and no file to fall back on, this name is no longer found.
    EXPECT_EQ(hw_get_module_by_class("audio", "r_connect", &module), -ENOENT);
}

TEST_F(ModuleLoaderTest, NamesThatCouldLeaveTheSearchPathAreRefused) {
    // A registered module under the bad name must not make it acceptable.
    static hw_module_t registered{};
    registered.id = "testclass";
    host_hw::registerModule("testclass", "../modules_a/testclass.good", &registered);
    // A null or empty class and a slash in either name give -EINVAL, where a name that is merely
    // absent would give -ENOENT. A null instance is fine in itself; its case fails because of the
    // class.
    const struct {
        const char* classId;
        const char* inst;
    } cases[] = {
        {nullptr, "good"},
        {"", "good"},
        {"../modules_a/testclass", "good"},
        {"/tmp/testclass", nullptr},
        {"testclass", "../modules_a/testclass.good"},
        {"testclass", "/good"},
    };
    for (const auto& c : cases) {
        // Nulls are replaced first, because a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.classId ? c.classId : "(null)") + " " +
                     (c.inst ? c.inst : "(null)"));
        const hw_module_t* module = nullptr;
        EXPECT_EQ(hw_get_module_by_class(c.classId, c.inst, &module), -EINVAL);
        EXPECT_EQ(module, nullptr);
    }
    // Without a place for the result the lookup is refused, even though the module exists.
    EXPECT_EQ(hw_get_module_by_class("testclass", "good", nullptr), -EINVAL);
    EXPECT_EQ(hw_get_module(nullptr, nullptr), -EINVAL);
}

TEST_F(ModuleLoaderTest, SearchPathComesFromOverrideThenEnvironmentThenBuild) {
    const char* saved = getenv("AR_HW_MODULE_PATH");
    // Copied because the setenv calls below may invalidate the pointer from getenv; after this,
    // saved is only compared with null.
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("AR_HW_MODULE_PATH", kDirB.c_str(), 1);
    // The override from SetUp still wins over the environment.
    EXPECT_EQ(host_hw::moduleSearchPath(), kDirA);
    host_hw::setModuleSearchPath("");
    EXPECT_EQ(host_hw::moduleSearchPath(), kDirB);
    const hw_module_t* module = nullptr;
    ASSERT_EQ(hw_get_module_by_class("testclass", "onlyb", &module), 0);
    // A variable that is set but empty counts like one that is not set, as the next two checks
    // show.
    setenv("AR_HW_MODULE_PATH", "", 1);
    EXPECT_EQ(host_hw::moduleSearchPath(), AR_MODULE_DIR);
    unsetenv("AR_HW_MODULE_PATH");
    EXPECT_EQ(host_hw::moduleSearchPath(), AR_MODULE_DIR);
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state.
    if (saved != nullptr) {
        setenv("AR_HW_MODULE_PATH", savedValue.c_str(), 1);
    }
}

TEST_F(ModuleLoaderTest, ConcurrentLookupsShareOneLoadedModule) {
    host_hw::setModuleSearchPath(kDirA + ":" + kDirB);
    constexpr int kThreads = 8;
    std::vector<const hw_module_t*> good(kThreads), onlyB(kThreads);
    // Each thread writes only its own slots, so no lock is needed: thread 3 fills results 6 and 7
    // and element 3 of both module lists. The -1 makes a slot that was never written fail.
    std::vector<int> results(kThreads * 2, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            results[2 * t] = hw_get_module_by_class("testclass", "good", &good[t]);
            results[2 * t + 1] = hw_get_module_by_class("testclass", "onlyb", &onlyB[t]);
        });
    }
    // All threads must have ended before their slots are read.
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[2 * t], 0);
        EXPECT_EQ(results[2 * t + 1], 0);
        // Threads that raced to load the file must still end up with one shared record.
        EXPECT_EQ(good[t], good[0]);
        EXPECT_EQ(onlyB[t], onlyB[0]);
    }
    EXPECT_STREQ(good[0]->name, "good");
    EXPECT_STREQ(onlyB[0]->name, "only B");
}

}  // namespace
