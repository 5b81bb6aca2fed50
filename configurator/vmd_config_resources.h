// The configurator's resources: its string table, dialogs, menu and pictures.
#pragma once

#include "platform/ui/resource_module.h"

const ResourceModule& VmdConfigResources();
