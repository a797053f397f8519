// Found before Qt's own in the include path of the engine and platform libraries: every Qt Widgets header includes
// this one, so including any of them fails there. Those libraries show nothing; widgets are app/'s.
#error "The engine and platform libraries use no Qt Widgets (nor Qt Gui): that code belongs in app/"
