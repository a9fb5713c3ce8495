// msexport DIR: converts the MetaStock data directory DIR into tickdump.exp.
// Arguments after the first are ignored.
#include <cstdio>

#include "platform/platform.h"
#include "run/run_driver.h"

int main(int argc, char** argv)
{
    platform::start_process();
    return run_conversion(platform::first_argument(argc, argv), stdout);
}
