// The video catalogue's description for the shared media catalogue
// (declared with the video pipeline, which others may call).
#pragma once

#include "videos/indexing.h"
