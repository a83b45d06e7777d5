/*
 * Reads the leading bytes of a module file and sets what they say against what this process was
 * compiled as, so that a module that cannot load gets a useful explanation. isForeignModule is the
 * entry point: readIdentity fills an Identity from the file, thisProcess fills one from
 * compile-time facts, and describe turns both into words for the message. The Android note is
 * searched for separately, through the program headers, because the machine number alone does not
 * tell bionic from another C library. A file that cannot be read as ELF is not called foreign.
 */
#include "ElfIdentity.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace checkmodule {
namespace {

struct Identity {
    int bits = 0;  // 32 or 64
    bool littleEndian = true;
    unsigned machine = EM_NONE;
    bool android = false;  // carries the note the Android toolchain puts in every binary
};

// Null for a machine without a name here; describe then falls back to the number, so 8 reads
// "machine 8".
const char* machineName(unsigned machine) {
    switch (machine) {
        case EM_AARCH64:
            return "AArch64 (arm64-v8a)";
        case EM_ARM:
            return "32-bit ARM (armeabi-v7a)";
        case EM_X86_64:
            return "x86-64";
        case EM_386:
            return "x86";
        case EM_RISCV:
            return "RISC-V";
        default:
            return nullptr;
    }
}

// The architecture comes from the compiler's macros, so a newly supported one needs a branch here
// as well as a name above. Without it machine stays EM_NONE and matches no ordinary module.
Identity thisProcess() {
    Identity self;
    self.bits = static_cast<int>(sizeof(void*) * 8);
    // In memory the value 1 is 01 00 on a little-endian machine and 00 01 on a big-endian one, so
    // the first byte decides.
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    self.littleEndian = first == 1;
#if defined(__aarch64__)
    self.machine = EM_AARCH64;
#elif defined(__arm__)
    self.machine = EM_ARM;
#elif defined(__x86_64__)
    self.machine = EM_X86_64;
#elif defined(__i386__)
    self.machine = EM_386;
#elif defined(__riscv)
    self.machine = EM_RISCV;
#endif
#ifdef __ANDROID__
    self.android = true;
#endif
    return self;
}

// "AArch64 (arm64-v8a), 64-bit, Android"; `system` names the C library's system when the
// file does not say Android.
std::string describe(const Identity& id, const char* system = nullptr) {
    const char* machine = machineName(id.machine);
    std::string text = machine != nullptr ? machine : "machine " + std::to_string(id.machine);
    text += ", " + std::to_string(id.bits) + "-bit";
    if (!id.littleEndian)
        text += " big-endian";
    // The note wins over `system`: on a device describe(self, "Linux") still ends in "Android".
    if (id.android)
        return text + ", Android";
    return system != nullptr ? text + ", " + system : text;
}

constexpr const char* kOnTheDevice =
    "adb push it to /vendor/lib64/hw/ and run adb shell /vendor/bin/audioremote-check-module "
    "/vendor/lib64/hw/audio.r_connect.default.so";

// The "Android" note of a file whose byte order is this process's.
template <class Ehdr, class Phdr>
bool hasAndroidNote(std::ifstream& file) {
    // The structure is read straight into memory with no byte swapping, which is why the caller
    // checks the byte order first. The loop below steps by sizeof(Phdr), so a file with another
    // entry size is turned away, and the cap of 256 bounds the number of reads.
    Ehdr header;
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
        header.e_phentsize != sizeof(Phdr) || header.e_phnum > 256)
        return false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr segment;
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof(Phdr)));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment))
            return false;
        // Only note segments matter, and one above 65536 bytes is passed over so that a size taken
        // from the file cannot demand a huge buffer.
        if (segment.p_type != PT_NOTE || segment.p_filesz > (1u << 16))
            continue;
        std::vector<char> notes(static_cast<size_t>(segment.p_filesz));
        file.seekg(static_cast<std::streamoff>(segment.p_offset));
        if (!file.read(notes.data(), static_cast<std::streamsize>(notes.size())))
            return false;
        size_t at = 0;
        // Each note has a 12-byte header (name size, descriptor size, type), then the name and the
        // descriptor, both padded to 4 bytes.
        while (at + 12 <= notes.size()) {
            uint32_t nameSize, descSize;
            std::memcpy(&nameSize, &notes[at], 4);
            std::memcpy(&descSize, &notes[at + 4], 4);
            const size_t name = at + 12;
            // Written as a subtraction because name + nameSize could wrap; the loop condition
            // ensures that name is not past the end.
            if (nameSize > notes.size() - name)
                break;
            // The size of 8 counts the terminating zero, which memcmp compares too.
            if (nameSize == 8 && std::memcmp(&notes[name], "Android", 8) == 0)
                return true;
            // Rounds both sizes up to a multiple of 4: with at = 0, a name of 4 and a descriptor
            // of 18, the next note starts at 12 + 4 + 20 = 36.
            const size_t next = name + ((nameSize + 3u) & ~3u) + ((descSize + 3u) & ~3u);
            // Where size_t is 32 bits the sum can wrap; without this test the loop could go back
            // and never end.
            if (next <= at)
                break;
            at = next;
        }
    }
    return false;
}

// False means that the file is not ELF, is shorter than 20 bytes or has an unknown class; `out` is
// then left alone. A failed search for the note is no error and leaves android false.
bool readIdentity(const std::string& path, Identity* out) {
    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT + 4] = {};
    if (!file.read(reinterpret_cast<char*>(ident), sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return false;
    Identity id;
    id.bits = ident[EI_CLASS] == ELFCLASS64 ? 64 : ident[EI_CLASS] == ELFCLASS32 ? 32 : 0;
    id.littleEndian = ident[EI_DATA] != ELFDATA2MSB;
    // e_machine follows e_type, right after the identification, in the file's byte order.
    const unsigned char* machine = ident + EI_NIDENT + 2;
    // For example, the bytes B7 00 in a little-endian file give 183, which is EM_AARCH64.
    id.machine = id.littleEndian ? machine[0] | (machine[1] << 8) : (machine[0] << 8) | machine[1];
    if (id.bits == 0)
        return false;
    const Identity self = thisProcess();
    if (id.littleEndian == self.littleEndian) {
        id.android = id.bits == 64 ? hasAndroidNote<Elf64_Ehdr, Elf64_Phdr>(file)
                                   : hasAndroidNote<Elf32_Ehdr, Elf32_Phdr>(file);
    }
    *out = id;
    return true;
}

}  // namespace

// `why` is written only when the answer is true.
bool isForeignModule(const std::string& path, std::string* why) {
    Identity module;
    if (!readIdentity(path, &module))
        return false;
    const Identity self = thisProcess();
    const bool sameMachine = module.bits == self.bits && module.littleEndian == self.littleEndian &&
                             module.machine == self.machine;
    // Only a checker off the device can tell a bionic module from its own: on a device every
    // module is built for Android.
    const bool sameSystem = self.android || !module.android;
    // An x86-64 Android module on an x86-64 Linux host has the same machine but not the same
    // system, so it goes on to the message.
    if (sameMachine && sameSystem)
        return false;
    const std::string here = describe(self, "Linux");
    *why = path + " is built for " + describe(module) + "; this checker runs on " + here +
           " and cannot load it. ";
    if (self.android) {
        *why += "Build the module for " + here +
                ": the service library loads only modules of its own ABI, from /vendor/lib64/hw.";
    } else if (module.android) {
        *why += std::string("Run the checker on the device: ") + kOnTheDevice +
                "; or build the module for this machine (" + here + ") to check it here.";
    } else {
        *why += "Build the module for this machine (" + here + ") to check it here; a module for " +
                "the device is checked on the device: " + kOnTheDevice + ".";
    }
    return true;
}

}  // namespace checkmodule
