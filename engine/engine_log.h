// The tag of every engine log line.
#pragma once

constexpr const char kEngineLogTag[] = "TNCS";
