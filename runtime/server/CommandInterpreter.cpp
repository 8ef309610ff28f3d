/*
 * Answers text commands: execute finds the command by its leading text, then either reads a value
 * from the server, looks into the run's data through with_run, or asks the server to change the
 * run. Commands with a list go through extract_arguments and parse_arguments before the server is
 * asked for anything, and a failure on that way writes its own reply. Each path writes one brace
 * reply into the stream, and the returned flag tells the caller whether it is an answer or an
 * error. Commands that change values or control the run first pass check_writable; setSubscription
 * does not.
 */
#include "runtime/server/CommandInterpreter.h"

#include <cstdlib>
#include <cstring>

#include "Kernel/c_runtime/Logging.h"
#include "Kernel/c_runtime/SimulationData.h"
#include "runtime/files/SimulationSettings.h"
#include "runtime/server/ArgumentListParser.h"
#include "runtime/server/CommunicationServer.h"
#include "runtime/server/ServerLog.h"

namespace {

// The reply of a command that needs the run's data after the run ended.
constexpr const char* RUN_ENDED = "Simulation has ended";
// The refusals of lists beyond their limits, followed by the limit.
constexpr const char* COMMAND_ITEMS_LIMIT = "Too many items: a command takes at most ";

enum Command {
    GET_MODEL_NAME,
    GET_SOLVER_STATS,
    GET_SIMULATION_STATE,
    GET_VARIABLE_NAMES,
    GET_STATE_NAMES,
    GET_DERIVATIVE_NAMES,
    GET_ALGEBRAIC_NAMES,
    GET_PARAMETER_NAMES,
    GET_INPUT_NAMES,
    GET_OUTPUT_NAMES,
    GET_VARIABLE_DESCRIPTIONS,
    GET_TIME,
    GET_START_TIME,
    GET_STOP_TIME,
    IS_SYNCHRONIZED,
    GET_VARIABLE_VALUES,
    SET_PARAMETER_VALUES,
    SET_INPUT_VALUES,
    SET_SUBSCRIPTION,
    START_SIMULATION,
    STOP_SIMULATION,
    SUSPEND_SIMULATION,
    CONTINUE_SIMULATION,
    RESTART_SIMULATION,
    INITIALIZE_SIMULATION,
    UNKNOWN_COMMAND
};

// Compared in this order, each over the length of the literal only.
const struct {
    // A command without arguments is listed with its closing parenthesis; the four that take a
    // list end at the opening one, so that any list can follow.
    const char* literal;
    Command command;
} commands[] = {
    {"getModelName()", GET_MODEL_NAME},
    {"getSolverStats()", GET_SOLVER_STATS},
    {"getSimulationState()", GET_SIMULATION_STATE},
    {"getVariableNames()", GET_VARIABLE_NAMES},
    {"getStateVariableNames()", GET_STATE_NAMES},
    {"getStateDerivativeVariableNames()", GET_DERIVATIVE_NAMES},
    {"getAlgebraicVariableNames()", GET_ALGEBRAIC_NAMES},
    {"getParameterNames()", GET_PARAMETER_NAMES},
    {"getInputVariableNames()", GET_INPUT_NAMES},
    {"getOutputVariableNames()", GET_OUTPUT_NAMES},
    {"getVariableDescriptions()", GET_VARIABLE_DESCRIPTIONS},
    {"getTime()", GET_TIME},
    {"getStartTime()", GET_START_TIME},
    {"getStopTime()", GET_STOP_TIME},
    {"isSynchronizedWithRealTime()", IS_SYNCHRONIZED},
    {"getVariableValues(", GET_VARIABLE_VALUES},
    {"setParameterValues(", SET_PARAMETER_VALUES},
    {"setInputValues(", SET_INPUT_VALUES},
    {"setSubscription(", SET_SUBSCRIPTION},
    {"startSimulation()", START_SIMULATION},
    {"stopSimulation()", STOP_SIMULATION},
    {"suspendSimulation()", SUSPEND_SIMULATION},
    {"continueSimulation()", CONTINUE_SIMULATION},
    {"restartSimulation()", RESTART_SIMULATION},
    {"initializeSimulation()", INITIALIZE_SIMULATION},
};

// Text after the literal does not matter here: getTime() followed by a blank is still getTime(). A
// text shorter than the literal differs at its terminating null, so getTime alone is unknown.
Command recognise(const char* text) {
    for (const auto& entry : commands)
        if (std::strncmp(text, entry.literal, std::strlen(entry.literal)) == 0)
            return entry.command;
    return UNKNOWN_COMMAND;
}

// The names (or descriptions) of states, derivatives, algebraic variables
// and parameters in one list.
void writeAllNames(std::ostringstream& reply, const SimulationData& sim, const char* const* states,
                   const char* const* derivatives, const char* const* algebraics,
                   const char* const* parameters) {
    reply << '{';
    // Tells later tables that something stands before them. With one state x, its derivative
    // der(x), no algebraic variables and one parameter p, the reply is {"x", "der(x)", "p"}.
    bool any = false;
    const struct {
        int count;
        const char* const* table;
    } tables[] = {{sim.nStates, states},
                  {sim.nStates, derivatives},
                  {sim.nAlgebraics, algebraics},
                  {sim.nParameters, parameters}};
    for (const auto& t : tables) {
        CommandInterpreter::write_name_list_part(reply, t.count, t.table, any);
        // The same conditions under which write_name_list_part writes something; without them an
        // empty table would cause a comma with nothing before it.
        if (t.count > 0 && t.table != nullptr) any = true;
    }
    reply << '}';
}

}  // namespace

// The server passes its own address while it is still being constructed, so the pointer is only
// stored here.
CommandInterpreter::CommandInterpreter(CommunicationServer* server, bool readOnly)
    : server(server), read_only(readOnly) {}

// Taking the last closing parenthesis keeps those inside quoted names: setInputValues({"u(1)", 2})
// gives {"u(1)", 2}. Without both parentheses the result is empty, which the list parser then
// refuses. The view is valid only as long as the command's text.
std::string_view CommandInterpreter::extract_arguments(std::string_view command) {
    const size_t open = command.find('(');
    const size_t close = command.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    if (close < open) return command.substr(open + 1);
    return command.substr(open + 1, close - open - 1);
}

bool CommandInterpreter::check_writable(const char* name, std::ostringstream& reply) const {
    if (!read_only) return true;
    reply << '{' << name << " is not allowed in read-only mode}";
    return false;
}

void CommandInterpreter::write_int_reply(std::ostringstream& reply, long value) {
    reply << '{' << value << '}';
}

void CommandInterpreter::write_bool_reply(std::ostringstream& reply, bool value) {
    reply << (value ? "{true}" : "{false}");
}

void CommandInterpreter::write_message_reply(std::ostringstream& reply,
                                             const std::string& message) {
    reply << message_reply(message);
}

// A name taken from a parsed list still has the backslashes it was sent with, so quotes inside it
// stay escaped in the message.
std::string CommandInterpreter::message_reply(const std::string& message) {
    return "{\"" + message + "\"}";
}

// The stream's precision decides the digits: at the default of six, 0.12345678 is written as
// 0.123457.
void CommandInterpreter::write_double_reply(std::ostringstream& reply, double value) {
    reply << '{' << value << '}';
}

void CommandInterpreter::write_double_list(std::ostringstream& reply,
                                           const std::vector<double>& values) {
    reply << '{';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) reply << ", ";
        reply << values[i];
    }
    reply << '}';
}

void CommandInterpreter::write_name_list(std::ostringstream& reply, int count,
                                         const char* const* table) {
    reply << '{';
    write_name_list_part(reply, count, table, false);
    reply << '}';
}

// Writes neither braces nor, for a null table or a count of zero or less, anything at all, so
// several tables can be joined between one pair of braces.
void CommandInterpreter::write_name_list_part(std::ostringstream& reply, int count,
                                              const char* const* table, bool separatorFirst) {
    if (table == nullptr) return;
    for (int i = 0; i < count; ++i) {
        if (i > 0 || separatorFirst) reply << ", ";
        reply << '"' << table[i] << '"';
    }
}

bool CommandInterpreter::parse_arguments(std::string_view arguments, const char* parseError,
                                         size_t limit, const char* limitText,
                                         ArgumentListParser* parser, std::ostringstream& reply) {
    *parser = ArgumentListParser(limit);
    if (parser->parse(arguments)) return true;
    // Both failures make parse return false, so the flag has to be asked for first; a list over
    // the limit gets the limit text followed by the number, such as 32768.
    if (parser->too_many_items())
        write_message_reply(reply, limitText + std::to_string(limit));
    else
        write_message_reply(reply, parseError);
    return false;
}

bool CommandInterpreter::get_variable_values(std::string_view command, std::ostringstream& reply) {
    ArgumentListParser parser;
    if (!parse_arguments(extract_arguments(command), "Failed to parse arguments", MAX_COMMAND_ITEMS,
                         COMMAND_ITEMS_LIMIT, &parser, reply))
        return false;
    // A single copy under the server's lock, so that all values of the reply come from the same
    // moment and the solver is not held up while names are looked up.
    server->copy_frame(&snapshot);
    std::vector<double> values;
    values.reserve(parser.items().size());
    for (const std::string& name : parser.items()) {
        const VariableRef ref = server->lookup_variable(name);
        // The reference comes from the directory and the value from the copied frame, so the index
        // is checked against the frame as well. The first bad name ends the command; no value has
        // been written to the reply by then.
        if (!ref.refers_to_variable() || !snapshot.laid_out() || ref.index >= snapshot.total()) {
            write_message_reply(reply, "Unknown variable: " + name);
            return false;
        }
        values.push_back(snapshot.value(ref));
    }
    write_double_list(reply, values);
    return true;
}

// Names and values alternate in the list: {"a", 1.5, "b", 2} sets a to 1.5 and b to 2. The flag
// parameters chooses the server's map of names and the wording of the replies.
bool CommandInterpreter::set_values(std::string_view command, bool parameters,
                                    std::ostringstream& reply) {
    if (!check_writable(parameters ? "setParameterValues" : "setInputValues", reply)) return false;
    ArgumentListParser parser;
    if (!parse_arguments(extract_arguments(command), "Failed to parse arguments", MAX_COMMAND_ITEMS,
                         COMMAND_ITEMS_LIMIT, &parser, reply))
        return false;
    const std::vector<std::string>& items = parser.items();
    if (items.size() % 2 != 0) {
        write_message_reply(reply, parameters ? "Odd number of arguments to setParameters"
                                              : "Odd number of arguments to setInputValue");
        return false;
    }
    std::vector<std::string> names;
    std::vector<double> values;
    for (size_t i = 0; i < items.size(); i += 2) {
        names.push_back(items[i]);
        values.push_back(std::atof(items[i + 1].c_str()));
    }
    const size_t unknown = parameters ? server->set_parameter_value(names, values)
                                      : server->set_input_value(names, values);
    // The server returns the position of the first name it does not know, or the number of names
    // when it knows them all; in the first case it has set none of the values. An empty list gives
    // 0 on both sides and succeeds.
    if (unknown < names.size()) {
        write_message_reply(reply, "Unknown variable " + names[unknown]);
        return false;
    }
    reply << "{true}";
    return true;
}

bool CommandInterpreter::set_subscription(int sessionId, std::string_view command,
                                          std::ostringstream& reply) {
    const std::string_view arguments = extract_arguments(command);
    // The view has no terminating null of its own, so the length goes along with the pointer.
    logCommunication(LOG_VERBOSE, "Subscribe: %.*s", static_cast<int>(arguments.size()),
                     arguments.data());
    ArgumentListParser parser;
    if (!parse_arguments(arguments, "Parse error", MAX_SUBSCRIPTION_ENTRIES,
                         SUBSCRIPTION_ENTRIES_LIMIT, &parser, reply))
        return false;
    std::vector<VariableRef> entries;
    for (const std::string& name : parser.items()) {
        const VariableRef ref = server->lookup_variable(name);
        if (!ref.refers_to_variable()) {
            write_message_reply(reply, "Unknown variable: " + name);
            return false;
        }
        entries.push_back(ref);
    }
    // The reply is the number the streamer returns for the subscription. Nothing is registered
    // unless every name was found.
    write_int_reply(reply, server->streamer().add_subscription(sessionId, entries));
    return true;
}

bool CommandInterpreter::execute(int sessionId, const char* text, std::ostringstream& reply) {
    const std::string_view command = text;
    const Command which = recognise(text);
    switch (which) {
        case GET_MODEL_NAME:
        case GET_VARIABLE_NAMES:
        case GET_STATE_NAMES:
        case GET_DERIVATIVE_NAMES:
        case GET_ALGEBRAIC_NAMES:
        case GET_PARAMETER_NAMES:
        case GET_INPUT_NAMES:
        case GET_OUTPUT_NAMES:
        case GET_VARIABLE_DESCRIPTIONS:
        case GET_START_TIME:
        case GET_STOP_TIME:
        case IS_SYNCHRONIZED: {
            // Names and settings belong to the run, which end_run detaches, so they are used only
            // inside this callback. On a false result the message for an ended run is the reply
            // instead.
            const bool ran = server->with_run([&](const SimulationData& sim,
                                                  const SimulationSettings& settings) {
                switch (which) {
                    case GET_MODEL_NAME:
                        write_message_reply(reply, sim.modelName != nullptr ? sim.modelName : "");
                        break;
                    case GET_VARIABLE_NAMES:
                        writeAllNames(reply, sim, sim.statesNames, sim.statesDerivativesNames,
                                      sim.algebraicsNames, sim.parametersNames);
                        break;
                    case GET_STATE_NAMES:
                        write_name_list(reply, sim.nStates, sim.statesNames);
                        break;
                    case GET_DERIVATIVE_NAMES:
                        write_name_list(reply, sim.nStates, sim.statesDerivativesNames);
                        break;
                    case GET_ALGEBRAIC_NAMES:
                        write_name_list(reply, sim.nAlgebraics, sim.algebraicsNames);
                        break;
                    case GET_PARAMETER_NAMES:
                        write_name_list(reply, sim.nParameters, sim.parametersNames);
                        break;
                    case GET_INPUT_NAMES:
                        write_name_list(reply, sim.nInputs, sim.inputNames);
                        break;
                    case GET_OUTPUT_NAMES:
                        write_name_list(reply, sim.nOutputs, sim.outputNames);
                        break;
                    case GET_VARIABLE_DESCRIPTIONS:
                        writeAllNames(reply, sim, sim.statesDescriptions,
                                      sim.statesDerivativesDescriptions, sim.algebraicsDescriptions,
                                      sim.parametersDescriptions);
                        break;
                    case GET_START_TIME: write_double_reply(reply, settings.start); break;
                    case GET_STOP_TIME: write_double_reply(reply, settings.stop); break;
                    // Only isSynchronizedWithRealTime() is left for this branch.
                    default: write_bool_reply(reply, settings.syncWithRealTime != 0); break;
                }
            });
            if (!ran) write_message_reply(reply, RUN_ENDED);
            return ran;
        }
        case GET_SOLVER_STATS: {
            long evaluations = 0;
            long eventCount = 0;
            // These are the server's own copies from the last exchange, so the counters can be
            // read after the run has ended too.
            server->solver_stats(&evaluations, &eventCount);
            reply << '{' << evaluations << ", " << eventCount << '}';
            return true;
        }
        case GET_SIMULATION_STATE: write_int_reply(reply, server->get_state()); return true;
        case GET_TIME: write_double_reply(reply, server->get_time()); return true;
        case GET_VARIABLE_VALUES: return get_variable_values(command, reply);
        case SET_PARAMETER_VALUES: return set_values(command, true, reply);
        case SET_INPUT_VALUES: return set_values(command, false, reply);
        case SET_SUBSCRIPTION: return set_subscription(sessionId, command, reply);
        case START_SIMULATION:
            if (!check_writable("startSimulation", reply)) return false;
            // Refused unless the run is still waiting for its start; during a restart one start is
            // accepted for the run that follows.
            if (!server->request_start()) {
                write_message_reply(reply, "Simulation has already been started");
                return false;
            }
            reply << "{true}";
            return true;
        case STOP_SIMULATION:
            if (!check_writable("stopSimulation", reply)) return false;
            server->request_end();
            reply << "{true}";
            return true;
        case SUSPEND_SIMULATION:
            if (!check_writable("suspendSimulation", reply)) return false;
            if (!server->suspend()) {
                write_message_reply(reply, "Simulation is not running");
                return false;
            }
            reply << "{true}";
            return true;
        case CONTINUE_SIMULATION:
            if (!check_writable("continueSimulation", reply)) return false;
            if (!server->request_continue()) {
                write_message_reply(reply, "Simulation is not suspended");
                return false;
            }
            // Continue and initialize answer with the quoted {"true"}, while start, stop, suspend
            // and restart answer with a bare {true}.
            write_message_reply(reply, "true");
            return true;
        case RESTART_SIMULATION:
            if (!check_writable("restartSimulation", reply)) return false;
            // This also makes the server hold back the reply written below until the next run
            // waits for its start.
            server->request_restart();
            reply << "{true}";
            return true;
        case INITIALIZE_SIMULATION:
            if (!check_writable("initializeSimulation", reply)) return false;
            // The state stays as created, so wait_for_start returns true, which tells a wake-up
            // without a start from a real one. In any other state nothing is signalled, yet the
            // answer is the same.
            if (server->get_state() == SIMULATION_CREATED) server->go_event().set();
            write_message_reply(reply, "true");
            return true;
        case UNKNOWN_COMMAND: break;
    }
    write_message_reply(reply, "UNKNOWN COMMAND");
    return false;
}
