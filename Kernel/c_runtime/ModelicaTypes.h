// Modelica primitive types named by the settings file's "type" attribute,
// and the registry that turns a type text into a type object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ModelicaPrimitiveType {
public:
    explicit ModelicaPrimitiveType(const std::string& name);
    virtual ~ModelicaPrimitiveType();
    ModelicaPrimitiveType(const ModelicaPrimitiveType&) = delete;
    ModelicaPrimitiveType& operator=(const ModelicaPrimitiveType&) = delete;

    // Real 0, Integer 1, Boolean 2, Ternary 3, String 4, Clock 5, Enum 6.
    virtual int type_id() const = 0;
    // Converts a value text; writes the value to *out unless out is null.
    virtual bool parse_value(const char* text, double* out) const;
    // The name of a coded value (null for a code without a name).
    virtual bool value_text(int64_t code, const char** out) const;
    virtual bool is_numeric() const;
    virtual bool is_real() const;
    virtual bool is_discrete() const;

    std::string name;
};

enum ModelicaTypeId {
    MODELICA_TYPE_REAL = 0,
    MODELICA_TYPE_INTEGER = 1,
    MODELICA_TYPE_BOOLEAN = 2,
    MODELICA_TYPE_TERNARY = 3,
    MODELICA_TYPE_STRING = 4,
    MODELICA_TYPE_CLOCK = 5,
    MODELICA_TYPE_ENUM = 6
};

class ModelicaRealType : public ModelicaPrimitiveType {
public:
    ModelicaRealType();
    int type_id() const override;
    bool parse_value(const char* text, double* out) const override;
    bool is_numeric() const override;
    bool is_real() const override;
    bool is_discrete() const override;
};

class ModelicaIntegerType : public ModelicaPrimitiveType {
public:
    ModelicaIntegerType();
    int type_id() const override;
    bool parse_value(const char* text, double* out) const override;
    bool is_numeric() const override;

    int64_t min_value;  // -2^53
    int64_t max_value;  // 2^53
};

class ModelicaBooleanType : public ModelicaPrimitiveType {
public:
    ModelicaBooleanType();
    int type_id() const override;
    bool parse_value(const char* text, double* out) const override;
    bool value_text(int64_t code, const char** out) const override;
};

class ModelicaTernaryType : public ModelicaPrimitiveType {
public:
    ModelicaTernaryType();
    int type_id() const override;
    bool parse_value(const char* text, double* out) const override;
    bool value_text(int64_t code, const char** out) const override;
};

class ModelicaStringType : public ModelicaPrimitiveType {
public:
    ModelicaStringType();
    int type_id() const override;
};

class ModelicaClockType : public ModelicaPrimitiveType {
public:
    ModelicaClockType();
    int type_id() const override;
    bool is_numeric() const override;
};

class ModelicaEnumType : public ModelicaPrimitiveType {
public:
    // The placeholder "<Malformed enumeration>".
    ModelicaEnumType();
    // Parses an enumeration text such as "enumeration(low, high)".
    explicit ModelicaEnumType(const std::string& text);

    int type_id() const override;
    bool parse_value(const char* text, double* out) const override;
    bool value_text(int64_t code, const char** out) const override;
    bool find_enumerator(const std::string& name, int64_t* out) const;

    bool valid;
    std::string error_text;
    std::vector<std::string> enumerators;
    std::map<std::string, uint64_t> indices;
};

class ModelicaTypeRegistry {
public:
    ModelicaTypeRegistry();
    ~ModelicaTypeRegistry();
    ModelicaTypeRegistry(const ModelicaTypeRegistry&) = delete;
    ModelicaTypeRegistry& operator=(const ModelicaTypeRegistry&) = delete;

    // The type object for a type text, or null with last_error set.
    ModelicaPrimitiveType* find_type(const std::string& text);
    // Enters the type under its name, replacing (and deleting) an entry of
    // the same name. The registry owns the type.
    void add_type(ModelicaPrimitiveType* type);

    ModelicaRealType* real_type;
    ModelicaBooleanType* boolean_type;
    ModelicaTernaryType* ternary_type;
    ModelicaIntegerType* integer_type;
    ModelicaStringType* string_type;
    ModelicaClockType* clock_type;
    ModelicaEnumType* malformed_enumeration_type;
    std::map<std::string, ModelicaPrimitiveType*> types;
    std::string last_error;
};

extern ModelicaTypeRegistry modelicaTypeRegistry;

// Identifier scanners over a cursor; each returns the start of the token or
// null.
const char* scanModelicaIdentifier(const char** cursor);
const char* scanModelicaQuotedIdentifier(const char** cursor);
const char* scanModelicaName(const char** cursor);
