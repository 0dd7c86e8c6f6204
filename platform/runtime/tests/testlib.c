/* A library for HostLoadLibrary to find: one entry point that says who it is. */
int hostrt_testlib_answer(void)
{
    return 42;
}
