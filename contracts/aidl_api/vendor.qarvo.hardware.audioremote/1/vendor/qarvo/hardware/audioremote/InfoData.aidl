package vendor.qarvo.hardware.audioremote;

import android.hardware.common.NativeHandle;

@VintfStability
parcelable InfoData {
    String jsonMsg;
    int dataType;
    NativeHandle handle;
    byte[] data;
}
