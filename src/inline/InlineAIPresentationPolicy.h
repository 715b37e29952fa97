#pragma once
// The policy is read from a skill's front matter, so it lives with the skill records.
#include "system/InlineAIPresentationPolicy.h"
