// C++ object model over binder: shared ownership, interfaces, local and remote sides.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

namespace ndk {

// Objects that are only ever held through std::shared_ptr. The first shared reference is
// taken by make() right after construction; the memory comes from malloc and goes back to free.
class SharedRefBase {
  public:
    SharedRefBase() = default;
    virtual ~SharedRefBase() = default;
    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;

    std::shared_ptr<SharedRefBase> ref() {
        std::shared_ptr<SharedRefBase> self = mThis.lock();
        std::call_once(mFlagThis, [&]() { mThis = self = std::shared_ptr<SharedRefBase>(this); });
        return self;
    }

    template <typename CHILD>
    std::shared_ptr<CHILD> ref() {
        return std::static_pointer_cast<CHILD>(ref());
    }

    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        T* t = new T(std::forward<Args>(args)...);
        return t->template ref<T>();
    }

    static void operator delete(void* p) { std::free(p); }

  protected:
    static void* operator new(size_t s) {
        void* p = std::malloc(s);
        // Built without exceptions, as on the device: out of memory ends the process.
        if (p == nullptr)
            std::abort();
        return p;
    }

  private:
    std::once_flag mFlagThis;
    std::weak_ptr<SharedRefBase> mThis;
};

// Base of every interface, local or remote.
class ICInterface : public SharedRefBase {
  public:
    ICInterface() = default;
    ~ICInterface() override = default;

    // One strong reference for the caller.
    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // A class whose binders keep their local object alive; the object is the binder's user data.
    static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                       AIBinder_Class_onTransact onTransact) {
        return AIBinder_Class_define(interfaceDescriptor, ICInterfaceData::onCreate,
                                     ICInterfaceData::onDestroy, onTransact);
    }

    // The local object behind a binder of a class made by defineClass.
    static std::shared_ptr<ICInterface> getLocalInterface(AIBinder* binder) {
        auto* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
        return data != nullptr ? data->interface : nullptr;
    }

  private:
    struct ICInterfaceData {
        std::shared_ptr<ICInterface> interface;

        static void* onCreate(void* args) {
            auto* self = static_cast<ICInterface*>(args);
            return new ICInterfaceData{self->ref<ICInterface>()};
        }
        static void onDestroy(void* userData) { delete static_cast<ICInterfaceData*>(userData); }
    };
};

// The local side of an interface: creates its binder on first use and caches it weakly.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
  public:
    BnCInterface() = default;
    ~BnCInterface() override = default;

    SpAIBinder asBinder() override {
        std::lock_guard<std::mutex> guard(mMutex);
        SpAIBinder binder;
        if (mWeakBinder.get() != nullptr) {
            binder = mWeakBinder.promote();
        }
        if (binder.get() == nullptr) {
            binder = createBinder();
            mWeakBinder.set(AIBinder_Weak_new(binder.get()));
        }
        return binder;
    }

    bool isRemote() override { return false; }

  protected:
    virtual SpAIBinder createBinder() = 0;

  private:
    std::mutex mMutex;
    ScopedAIBinder_Weak mWeakBinder;
};

// The remote side of an interface: a proxy holding the other peer's binder.
template <typename INTERFACE>
class BpCInterface : public INTERFACE {
  public:
    explicit BpCInterface(const SpAIBinder& binder) : mBinder(binder) {}
    ~BpCInterface() override = default;

    SpAIBinder asBinder() final { return mBinder; }
    bool isRemote() final { return AIBinder_isRemote(mBinder.get()); }

  protected:
    const SpAIBinder mBinder;
};

}  // namespace ndk
