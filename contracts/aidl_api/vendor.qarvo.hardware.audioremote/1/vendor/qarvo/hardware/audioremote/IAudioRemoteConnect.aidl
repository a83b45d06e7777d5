package vendor.qarvo.hardware.audioremote;

import vendor.qarvo.hardware.audioremote.IAudioRemoteConnectCallback;
import vendor.qarvo.hardware.audioremote.OptResult;

@VintfStability
interface IAudioRemoteConnect {
    OptResult registerSessionCallback(in IAudioRemoteConnectCallback callback);
    OptResult unRegisterSessionCallback();
    OptResult postMsg(in int keyCode, in String msgData);
}
