/* A jvm.dll without the creation entry: what a broken JVM install looks like. */
__declspec(dllexport) int JNI_GetDefaultJavaVMInitArgs(void *args)
{
    (void)args;
    return 0;
}
