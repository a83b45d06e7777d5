// The client's own thread for posting results: a result is posted after the request that
// caused it has been answered, never from inside the service's call to the client.
#pragma once

#include <pthread.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace audioremote {

class PostWorker {
  public:
    using Poster = std::function<void(int32_t keyCode, const std::string& text)>;

    // `poster` runs on the worker thread for each queued message, in order. A thread that
    // cannot start leaves the worker stopped, said once in the log.
    explicit PostWorker(Poster poster);
    ~PostWorker();
    PostWorker(const PostWorker&) = delete;
    PostWorker& operator=(const PostWorker&) = delete;

    // False once stopped.
    bool enqueue(int32_t keyCode, std::string text);
    // False when its thread could not be started.
    bool started() const { return mStarted; }
    // True once every message queued so far has been posted.
    bool waitIdle(std::chrono::milliseconds timeout);
    // Drops what is still queued and joins the thread.
    void stop();

  private:
    // Owned jointly with the thread, so that a post that ends up destroying the worker's owner
    // does not pull the queue from under the running loop.
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> mShared;
    pthread_t mThread{};
    bool mStarted = false;
    bool mJoined = false;
};

}  // namespace audioremote
