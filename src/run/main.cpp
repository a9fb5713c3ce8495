// msexport DIR: converts the MetaStock data directory DIR into tickdump.exp.
// Arguments after the first are ignored.
#include "platform/platform.h"
#include "run/run_driver.h"

int main(int argc, char** argv)
{
    // Without its standard streams the console's lines could end up in a file of the run.
    if (!platform::start_process())
        return FATAL_EXIT_STATUS;
    return run_conversion(platform::first_argument(argc, argv), platform::native_system());
}
