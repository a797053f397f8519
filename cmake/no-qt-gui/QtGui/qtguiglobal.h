// Found before Qt's own in the include path of the engine and platform libraries: every Qt Gui header includes this
// one, so including any of them fails there. Those libraries draw nothing; pictures, fonts and widgets are app/'s.
#error "The engine and platform libraries use no Qt Gui (nor Qt Widgets): that code belongs in app/"
