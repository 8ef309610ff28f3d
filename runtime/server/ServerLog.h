// Log lines of the interactive server: the communication subsystem, stamped
// with the simulation time of the last exchange with the simulation.
#pragma once

// Set at every exchange; read by every server thread.
void setCommunicationTime(double time);
double communicationTime();

// printLog in the communication subsystem with the time of the last exchange.
void logCommunication(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
