/* A library that only the library beside it imports. */
__declspec(dllexport) int DepbaseValue(void)
{
    return 42;
}
