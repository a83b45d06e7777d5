/* A module file for the loader tests; its definitions choose what it gets wrong. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <hardware/hardware.h>

#ifndef MODULE_CLASS
#define MODULE_CLASS "testclass"
#endif

static int closeDevice(hw_device_t* device) {
    free(device);
    return 0;
}

static int openDevice(const hw_module_t* module, const char* id, hw_device_t** device) {
    if (strcmp(id, "test_device") != 0) {
        *device = NULL;
        return -EINVAL;
    }
    hw_device_t* opened = calloc(1, sizeof *opened);
    if (opened == NULL) {
        return -ENOMEM;
    }
    opened->tag = HARDWARE_DEVICE_TAG;
    opened->module = (hw_module_t*)module;
    opened->close = closeDevice;
    *device = opened;
    return 0;
}

static hw_module_methods_t methods = {.open = openDevice};

#ifdef NO_HMI
/* The record exists but under a name the loader does not look for. */
hw_module_t HMI_misnamed = {
#else
hw_module_t HAL_MODULE_INFO_SYM = {
#endif
    .tag = HARDWARE_MODULE_TAG,
    .id = MODULE_CLASS,
    .name = MODULE_NAME,
    .methods = &methods,
};
