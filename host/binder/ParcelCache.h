// Every transaction creates and deletes a request and a reply; each thread keeps a few deleted
// parcels, with their buffers, for the next one.
#pragma once

struct AParcel;

namespace binder_impl {

// An empty parcel, or null when out of memory.
AParcel* newParcel();
// Releases the parcel's objects and keeps or frees the parcel; null accepted.
void deleteParcel(AParcel* parcel);

}  // namespace binder_impl
