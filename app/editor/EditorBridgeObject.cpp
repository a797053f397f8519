#include "editor/EditorBridgeObject.h"
