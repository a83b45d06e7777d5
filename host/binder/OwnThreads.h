// The threads the binder starts for this process, known by id: a thread inherits its
// creator's name, so a name alone cannot tell a binder thread from one a handler started.
#pragma once

#include <vector>

namespace binder_impl {

// Names the calling thread and counts it as the binder's own while the scope lives.
class OwnThreadScope {
  public:
    explicit OwnThreadScope(const char* name);
    ~OwnThreadScope();
    OwnThreadScope(const OwnThreadScope&) = delete;
    OwnThreadScope& operator=(const OwnThreadScope&) = delete;

  private:
    int mTid;
};

std::vector<int> ownThreadIds();

}  // namespace binder_impl
