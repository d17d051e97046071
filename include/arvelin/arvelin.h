#pragma once

// The whole public library in one include: the front door (TraceImage, TraceToSvg,
// ToSvg, WriteSvgFile) and the low-level layer under it.

#include "arvelin/bitmap.h"
#include "arvelin/centreline.h"
#include "arvelin/colour.h"
#include "arvelin/dark_pixels.h"
#include "arvelin/error.h"
#include "arvelin/executor.h"
#include "arvelin/front_door.h"
#include "arvelin/image.h"
#include "arvelin/path.h"
#include "arvelin/render.h"
#include "arvelin/sink.h"
#include "arvelin/thread_pool.h"
#include "arvelin/trace.h"
#include "arvelin/version.h"
