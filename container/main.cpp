// main.cpp - the process entry of nvela.
#include "container/host_frame.h"

int main(int argc, char **argv)
{
    return ProcessEntry(argc, argv);
}
