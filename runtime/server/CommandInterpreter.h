// The text commands of command sessions: recognises one of the commands,
// carries it out against the server, the run's data and settings, and writes
// one brace reply.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/server/VariableFrame.h"

class CommunicationServer;

class CommandInterpreter {
public:
    CommandInterpreter(CommunicationServer* server, bool readOnly);

    // Executes one command of the session; true for a CMD_REPLY, false for
    // a CMD_ERROR.
    bool execute(int sessionId, const char* command, std::ostringstream& reply);

    // The text between the first opening and the last closing parenthesis.
    static std::string extract_arguments(const std::string& command);
    // True unless read-only, in which case the refusal is the reply.
    bool check_writable(const char* name, std::ostringstream& reply) const;

    static void write_int_reply(std::ostringstream& reply, long value);
    static void write_bool_reply(std::ostringstream& reply, bool value);
    static void write_message_reply(std::ostringstream& reply, const std::string& message);
    static void write_double_reply(std::ostringstream& reply, double value);
    static void write_double_list(std::ostringstream& reply, const std::vector<double>& values);
    static void write_name_list(std::ostringstream& reply, int count, const char* const* table);
    static void write_name_list_part(std::ostringstream& reply, int count, const char* const* table,
                                     bool separatorFirst);

private:
    CommunicationServer* server;
    VariableFrame snapshot;
    bool read_only;

    bool get_variable_values(const std::string& command, std::ostringstream& reply);
    bool set_values(const std::string& command, bool parameters, std::ostringstream& reply);
    bool set_subscription(int sessionId, const std::string& command, std::ostringstream& reply);
};
