// The host's binder fuzzing driver, over the binder NDK alone: what a parcel can carry is
// written through the NDK's own writers, so every transaction is one a real client could send.
#include <fuzzbinder/libbinder_ndk_driver.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace android {
namespace {

// The meta transactions every AIDL interface answers; random codes rarely land on them.
constexpr transaction_code_t kInterfaceHash = FIRST_CALL_TRANSACTION + 16777213;
constexpr transaction_code_t kInterfaceVersion = FIRST_CALL_TRANSACTION + 16777214;
// Well past the methods an interface declares.
constexpr uint32_t kMethodRange = 100;
constexpr size_t kMaxArray = 4096;

// A binder of a random descriptor, made by the fuzzer; what it answers is picked when it is made.
struct RandomBinder {
    binder_status_t answer;
};

void* CreateRandomBinder(void* args) {
    return args;
}

void DestroyRandomBinder(void* userData) {
    delete static_cast<RandomBinder*>(userData);
}

binder_status_t AnswerAsPicked(AIBinder* binder, transaction_code_t, const AParcel*, AParcel*) {
    return static_cast<RandomBinder*>(AIBinder_getUserData(binder))->answer;
}

// One class per descriptor, kept for the process, as classes are on the platform.
const AIBinder_Class* ClassFor(const std::string& descriptor) {
    static std::mutex mutex;
    static auto* classes = new std::map<std::string, const AIBinder_Class*>;
    std::lock_guard<std::mutex> lock(mutex);
    const AIBinder_Class*& clazz = (*classes)[descriptor];
    if (clazz == nullptr) {
        clazz = AIBinder_Class_define(descriptor.c_str(), CreateRandomBinder, DestroyRandomBinder,
                                      AnswerAsPicked);
    }
    return clazz;
}

ndk::SpAIBinder NewRandomBinder(FuzzedDataProvider& provider) {
    // A handful of descriptors, so that classes are reused rather than made without end.
    const std::string descriptor =
        "fuzzbinder.RandomBinder" + std::to_string(provider.ConsumeIntegralInRange(0, 7));
    const binder_status_t answer = provider.PickValueInArray<binder_status_t>(
        {STATUS_OK, STATUS_UNKNOWN_TRANSACTION, STATUS_BAD_VALUE, STATUS_DEAD_OBJECT});
    auto* data = new RandomBinder{answer};
    AIBinder* binder = AIBinder_new(ClassFor(descriptor), data);
    if (binder == nullptr)
        delete data;
    return ndk::SpAIBinder(binder);
}

void WriteRandomBinder(AParcel* parcel, AIBinder* target, FuzzedDataProvider& provider,
                       std::vector<ndk::SpAIBinder>* made) {
    switch (provider.ConsumeIntegralInRange(0, 2)) {
        case 0:
            AParcel_writeStrongBinder(parcel, nullptr);
            break;
        case 1:
            AParcel_writeStrongBinder(parcel, target);
            break;
        default:
            made->push_back(NewRandomBinder(provider));
            AParcel_writeStrongBinder(parcel, made->back().get());
            break;
    }
}

void WriteRandomDescriptor(AParcel* parcel, FuzzedDataProvider& provider) {
    if (provider.ConsumeBool()) {
        AParcel_writeParcelFileDescriptor(parcel, -1);  // a null descriptor
        return;
    }
    int ends[2] = {-1, -1};
    if (provider.ConsumeBool()) {
        ends[0] = open("/dev/null", O_RDWR | O_CLOEXEC);
    } else if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    // The parcel holds its own copy.
    AParcel_writeParcelFileDescriptor(parcel, ends[0]);
    for (int end : ends) {
        if (end >= 0)
            close(end);
    }
}

// Values of every kind a parcel carries, in random order, until the input says stop. A write the
// parcel refuses (text that is not UTF-8, say) is skipped, as a client's would fail there.
void FillRandomParcel(AParcel* parcel, AIBinder* target, FuzzedDataProvider& provider,
                      std::vector<ndk::SpAIBinder>* made) {
    while (provider.remaining_bytes() > 0 && provider.ConsumeBool()) {
        switch (provider.ConsumeIntegralInRange(0, 8)) {
            case 0:
                AParcel_writeInt32(parcel, provider.ConsumeIntegral<int32_t>());
                break;
            case 1:
                AParcel_writeInt64(parcel, provider.ConsumeIntegral<int64_t>());
                break;
            case 2:
                AParcel_writeBool(parcel, provider.ConsumeBool());
                break;
            case 3: {
                const std::string text = provider.ConsumeRandomLengthString(kMaxArray);
                AParcel_writeString(parcel, text.data(), static_cast<int32_t>(text.size()));
                break;
            }
            case 4:
                AParcel_writeString(parcel, nullptr, -1);  // a null text
                break;
            case 5: {
                const std::vector<int8_t> bytes = provider.ConsumeBytes<int8_t>(
                    provider.ConsumeIntegralInRange<size_t>(0, kMaxArray));
                AParcel_writeByteArray(parcel, bytes.data(), static_cast<int32_t>(bytes.size()));
                break;
            }
            case 6: {
                std::vector<int32_t> values(provider.ConsumeIntegralInRange<size_t>(0, 64));
                for (int32_t& value : values)
                    value = provider.ConsumeIntegral<int32_t>();
                AParcel_writeInt32Array(parcel, values.data(), static_cast<int32_t>(values.size()));
                break;
            }
            case 7:
                WriteRandomBinder(parcel, target, provider, made);
                break;
            default:
                WriteRandomDescriptor(parcel, provider);
                break;
        }
    }
}

transaction_code_t RandomCode(FuzzedDataProvider& provider) {
    switch (provider.ConsumeIntegralInRange(0, 2)) {
        case 0:
            return FIRST_CALL_TRANSACTION +
                   provider.ConsumeIntegralInRange<uint32_t>(0, kMethodRange);
        case 1:
            return provider.PickValueInArray<transaction_code_t>(
                {kInterfaceHash, kInterfaceVersion, FIRST_CALL_TRANSACTION - 1,
                 LAST_CALL_TRANSACTION, LAST_CALL_TRANSACTION + 1});
        default:
            return provider.ConsumeIntegral<uint32_t>();
    }
}

}  // namespace

void fuzzService(AIBinder* binder, FuzzedDataProvider&& provider) {
    if (binder == nullptr)
        return;
    while (provider.remaining_bytes() > 0) {
        const transaction_code_t code = RandomCode(provider);
        const binder_flags_t flags = provider.ConsumeBool() ? FLAG_ONEWAY : 0;
        ndk::ScopedAParcel request;
        if (AIBinder_prepareTransaction(binder, request.getR()) != STATUS_OK)
            return;
        // Binders the fuzzer made live until the call has returned.
        std::vector<ndk::SpAIBinder> made;
        FillRandomParcel(request.get(), binder, provider, &made);
        ndk::ScopedAParcel reply;
        AIBinder_transact(binder, code, request.getR(), reply.getR(), flags);
    }
}

}  // namespace android
