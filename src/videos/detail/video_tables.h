// The video catalogue's description for the shared media catalogue.
#pragma once

#include "media/catalogue.h"

namespace quillory {

const MediaTables& video_tables();

}  // namespace quillory
