// Hardware modules: shared objects that export a module record, and the devices they open.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAKE_TAG_CONSTANT(A, B, C, D) (((A) << 24) | ((B) << 16) | ((C) << 8) | (D))
#define HARDWARE_MODULE_TAG MAKE_TAG_CONSTANT('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG MAKE_TAG_CONSTANT('H', 'W', 'D', 'T')

// The symbol every module file exports its record under.
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_module_methods_t;
struct hw_device_t;

typedef struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    // The module class; the loader refuses a module whose id is not the class asked for.
    const char* id;
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    // Set by the loader: the handle of the opened file.
    void* dso;
    uint64_t reserved[32 - 7];
} hw_module_t;

typedef struct hw_module_methods_t {
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

// Every device record starts with this header.
typedef struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    struct hw_module_t* module;
    uint64_t reserved[12];
    int (*close)(struct hw_device_t* device);
} hw_device_t;

// 0 with *module set; -ENOENT when no module file is found; -EINVAL when one is found but
// cannot be loaded or is not a module of that class.
int hw_get_module_by_class(const char* class_id, const char* inst,
                           const struct hw_module_t** module);
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif
