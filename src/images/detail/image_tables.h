// The image catalogue's description for the shared media catalogue.
#pragma once

#include "media/catalogue.h"

namespace quillory {

const MediaTables& image_tables();

}  // namespace quillory
