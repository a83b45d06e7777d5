package vendor.qarvo.hardware.audioremote;

import vendor.qarvo.hardware.audioremote.InfoData;
import vendor.qarvo.hardware.audioremote.OptResult;

@VintfStability
interface IAudioRemoteConnectCallback {
    OptResult readStreamBuffer(inout InfoData info);
    OptResult writeStreamBuffer(in InfoData info);
    OptResult sendMsg(in int code, in String msg);
}
