// The whole host library in one include.
#pragma once

#include "host/action_args.h"
#include "host/bundle.h"
#include "host/clip.h"
#include "host/effect.h"
#include "host/host.h"
#include "host/image.h"
#include "host/param.h"
#include "host/param_set.h"
#include "host/plugin.h"
#include "host/plugin_instance.h"
#include "host/property_set.h"
#include "host/suite_control.h"
