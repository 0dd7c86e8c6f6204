/* A library whose import lives in its own folder, as a JVM's own DLLs do. */
__declspec(dllimport) int DepbaseValue(void);

__declspec(dllexport) int DependentValue(void)
{
    return DepbaseValue() + 1;
}
