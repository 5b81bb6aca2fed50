// The configurator's resources: its string table, dialogs, menu and pictures.
#pragma once

#include "platform/ui/ui.h"

const ResourceModule& VmdConfigResources();
