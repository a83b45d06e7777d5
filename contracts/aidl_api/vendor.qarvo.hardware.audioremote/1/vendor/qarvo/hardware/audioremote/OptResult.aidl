package vendor.qarvo.hardware.audioremote;

@VintfStability
parcelable OptResult {
    int ret;
    String info;
}
