// The service host on Linux: loads the service library as a shared object, then starts it the
// way the device's service host does (programs/service), so both refuse alike to serve a
// service that was not published.
#pragma once

#include <cstdint>
#include <string>

#include <ServiceStart.h>

namespace arhost {

class ServiceHost {
  public:
    static constexpr const char* kEntryName = audioremote::kServiceEntryName;
    static constexpr const char* kServiceInstance = audioremote::kServiceInstance;

    // AR_SERVICE_LIBRARY if set, else the library of this build.
    static std::string defaultLibraryPath();

    explicit ServiceHost(std::string libraryPath = defaultLibraryPath(),
                         uint32_t poolThreads = audioremote::kDefaultPoolThreads);
    // The library stays loaded: the published service object lives in it until the process ends.
    ~ServiceHost() = default;
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Loads the library and finds its entry, without calling it: true when start can go on;
    // otherwise false with the reason in `error`. Start loads it itself when not yet loaded.
    bool load(std::string* error);
    // True once the service is published; otherwise false with the reason in `error`.
    bool start(std::string* error);
    // Serves binder calls on the calling thread until stop().
    void serve();
    void stop();

    const std::string& libraryPath() const { return mLibraryPath; }

  private:
    std::string mLibraryPath;
    uint32_t mPoolThreads;
    void* mLibrary = nullptr;
    audioremote::ServiceEntry mEntry = nullptr;
};

}  // namespace arhost
