// Death links and their delivery, as the rest of the host binder sees them.
#pragma once

#include <android/binder_ibinder.h>
#include <host/binder_host.h>

namespace binder_impl {

// Queues every link on the dead peer's binders for delivery and forgets the links.
void notifyPeerDied(binder_host::PeerId peer);
// The binder's last strong reference went: its links go with it.
void dropDeathLinks(const AIBinder* binder);

}  // namespace binder_impl
