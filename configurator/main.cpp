// VmdConfig: the administrator's dialog program for the server's settings.
#include "configurator/vmd_config_resources.h"
#include "platform/ui/ui.h"

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv, &VmdConfigResources());
}
