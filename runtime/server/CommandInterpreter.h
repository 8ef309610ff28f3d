// The text commands of command sessions: recognises one of the commands,
// carries it out against the server, the run's data and settings, and writes
// one brace reply.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/server/VariableFrame.h"

class ArgumentListParser;
class CommunicationServer;

// The most items in the argument list of one command, so that no command
// holds the server for long: 5.5 times the 5,908 items that set every
// parameter of the model at once, 7 times a list of all its 4,573 variables.
// A list of them takes about 25 ms to answer.
constexpr size_t MAX_COMMAND_ITEMS = 32768;

class CommandInterpreter {
public:
    CommandInterpreter(CommunicationServer* server, bool readOnly);

    // Executes one command of the session; true for a CMD_REPLY, false for
    // a CMD_ERROR.
    bool execute(int sessionId, const char* command, std::ostringstream& reply);

    // The text between the first opening and the last closing parenthesis
    // (a view into the command).
    static std::string_view extract_arguments(std::string_view command);
    // True unless read-only, in which case the refusal is the reply.
    bool check_writable(const char* name, std::ostringstream& reply) const;

    static void write_int_reply(std::ostringstream& reply, long value);
    static void write_bool_reply(std::ostringstream& reply, bool value);
    static void write_message_reply(std::ostringstream& reply, const std::string& message);
    // The message reply of the text: the text between a brace and a quote on
    // either side.
    static std::string message_reply(const std::string& message);
    static void write_double_reply(std::ostringstream& reply, double value);
    static void write_double_list(std::ostringstream& reply, const std::vector<double>& values);
    static void write_name_list(std::ostringstream& reply, int count, const char* const* table);
    static void write_name_list_part(std::ostringstream& reply, int count, const char* const* table,
                                     bool separatorFirst);

private:
    CommunicationServer* server;
    VariableFrame snapshot;
    bool read_only;

    // Parses the command's argument list into `parser`; on failure writes the
    // parse error, or the refusal of a list longer than `limit` items.
    bool parse_arguments(std::string_view arguments, const char* parseError, size_t limit,
                         const char* limitText, ArgumentListParser* parser,
                         std::ostringstream& reply);
    bool get_variable_values(std::string_view command, std::ostringstream& reply);
    bool set_values(std::string_view command, bool parameters, std::ostringstream& reply);
    bool set_subscription(int sessionId, std::string_view command, std::ostringstream& reply);
};
