// The image catalogue's description for the shared media catalogue
// (declared with the image pipeline, which others may call).
#pragma once

#include "images/indexing.h"
