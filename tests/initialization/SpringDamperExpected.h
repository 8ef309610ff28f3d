// What the mass-spring-damper test model gives in closed form.
#pragma once

// The default custom-initialisation file of the model at its initial point:
// the free entries hold x(0) = 0.1, v(0) = 0 and a = (F - k x) / m = 0.6.
inline const char* const springDamperDefaultFile =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
    "<!DOCTYPE data><data size=\"6\">\n"
    "\t<elem variable=\"x\" value=\"0.1\" fixed=\"false\" type=\"state\"/>\n"
    "\t<elem variable=\"v\" value=\"0\" fixed=\"false\" type=\"state\"/>\n"
    "\t<elem variable=\"der(x)\" value=\"0\" fixed=\"true\" type=\"derivative\"/>\n"
    "\t<elem variable=\"der(v)\" value=\"0\" fixed=\"true\" type=\"derivative\"/>\n"
    "\t<elem variable=\"F\" value=\"0\" fixed=\"true\" type=\"input\"/>\n"
    "\t<elem variable=\"a\" value=\"0.6\" fixed=\"false\" type=\"output\"/>\n"
    "</data>";
