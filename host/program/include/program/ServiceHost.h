// The service host process: starts the binder thread pool, loads the service library as a
// shared object, and calls its entry, which creates and publishes the service.
#pragma once

#include <string>

namespace arhost {

class ServiceHost {
  public:
    static constexpr const char* kEntryName = "CreateIAudioRemoteConnectDefault";
    static constexpr const char* kServiceInstance =
        "vendor.qarvo.hardware.audioremote.IAudioRemoteConnect/default";

    // AR_SERVICE_LIBRARY if set, else the library of this build.
    static std::string defaultLibraryPath();

    explicit ServiceHost(std::string libraryPath = defaultLibraryPath());
    // The library stays loaded: the published service object lives in it until the process ends.
    ~ServiceHost() = default;
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // True once the service is published; otherwise false with the reason in `error`.
    bool start(std::string* error);
    // Serves binder calls on the calling thread until stop().
    void serve();
    void stop();

    const std::string& libraryPath() const { return mLibraryPath; }

  private:
    std::string mLibraryPath;
    void* mLibrary = nullptr;
};

}  // namespace arhost
