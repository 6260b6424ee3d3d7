// Home Assistant's MQTT discovery schema for the platforms dovrixd announces, as Home Assistant's
// documentation gives it (the MQTT integration's discovery section and the pages of the MQTT
// binary_sensor, sensor, switch, button, number and event platforms: each configuration variable,
// whether it is required, its type and allowed values), and a check of one discovery entry
// against it: unknown or missing keys, values of the wrong type, topics, device and availability
// blocks, and templates as far as a table can tell (balanced, naming only members the state
// topic's JSON has, giving only the payloads the entity takes).
#pragma once

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "JsonReader.h"

namespace dovrixd_test {

// What a configuration variable's value must be.
enum class THaValue {
  // An empty string is refused too, so a Text key meant to be blank has to be left out of the
  // entry.
  Text,              // a string
  Topic,             // a topic subscribed to: a string, UTF-8, wildcards allowed where whole
  PublishTopic,      // a topic published to: no wildcard
  Template,          // a template: a string
  Number,            // a JSON number
  Boolean,           // true or false
  TextList,          // a list of strings, not empty
  Device,            // the device block
  Origin,            // the origin block
  Availability,      // a list of {"topic", "payload_available", "payload_not_available",
                     // "value_template"}
  AvailabilityMode,  // all, any, latest
  Category,          // config or diagnostic
  Icon,              // prefix:name
  Qos,               // 0, 1, 2
  DeviceClass,       // one of the platform's device classes
  StateClass,        // measurement, measurement_angle, total, total_increasing
  NumberMode,        // auto, box, slider
  // The platform half must be the platform the entry is checked for: "switch.relay_1" fits a
  // switch entry and is refused for a button.
  EntityId,          // <platform>.<object id>
};

// The table below fills this struct by position, so reordering the fields means reordering each
// entry of HaPlatforms() as well.
struct THaPlatform {
  // Checked for presence alone; the type comes from Keys. A name put here must therefore also
  // stand in Keys or HaCommonKeys(), or an entry would be faulted both with it and without it.
  std::set<std::string> Required;
  std::map<std::string, THaValue> Keys;  // beyond the keys every MQTT entity takes
  // Looked up when the entry has a device_class. Left empty, the set would refuse whatever class
  // is given.
  std::set<std::string> DeviceClasses;
};

// Returned by reference to one static map because HaProblems compares an iterator from one call
// with end() from another; returning a copy would compare iterators of different maps.
inline const std::map<std::string, THaValue>& HaCommonKeys() {
  using V = THaValue;
  static const std::map<std::string, THaValue> keys = {
      {"availability", V::Availability},
      {"availability_mode", V::AvailabilityMode},
      {"availability_template", V::Template},
      {"availability_topic", V::Topic},
      {"payload_available", V::Text},
      {"payload_not_available", V::Text},
      {"device", V::Device},
      {"origin", V::Origin},
      {"o", V::Origin},  // origin, abbreviated
      {"enabled_by_default", V::Boolean},
      {"encoding", V::Text},
      {"entity_category", V::Category},
      {"entity_picture", V::Text},
      {"icon", V::Icon},
      {"json_attributes_template", V::Template},
      {"json_attributes_topic", V::Topic},
      {"name", V::Text},
      {"default_entity_id", V::EntityId},
      {"qos", V::Qos},
      {"unique_id", V::Text},
  };
  return keys;
}

// Each entry gives, in order, the required keys, the platform's own keys with their kinds, and its
// device classes. Keys shared by all MQTT entities belong in HaCommonKeys(). As there, the
// reference to one static map matters: HaProblems holds an iterator and a reference into it across
// calls.
inline const std::map<std::string, THaPlatform>& HaPlatforms() {
  using V = THaValue;
  static const std::map<std::string, THaPlatform> platforms = {
      {"binary_sensor",
       {{"state_topic"},
        {{"state_topic", V::Topic},
         {"device_class", V::DeviceClass},
         {"expire_after", V::Number},
         {"force_update", V::Boolean},
         {"off_delay", V::Number},
         {"payload_on", V::Text},
         {"payload_off", V::Text},
         {"value_template", V::Template}},
        {"battery",
         "battery_charging",
         "carbon_monoxide",
         "cold",
         "connectivity",
         "door",
         "garage_door",
         "gas",
         "heat",
         "light",
         "lock",
         "moisture",
         "motion",
         "moving",
         "occupancy",
         "opening",
         "plug",
         "power",
         "presence",
         "problem",
         "running",
         "safety",
         "smoke",
         "sound",
         "tamper",
         "update",
         "vibration",
         "window"}}},
      {"sensor",
       {{"state_topic"},
        {{"state_topic", V::Topic},
         {"device_class", V::DeviceClass},
         {"expire_after", V::Number},
         {"force_update", V::Boolean},
         {"last_reset_value_template", V::Template},
         {"options", V::TextList},
         {"suggested_display_precision", V::Number},
         {"state_class", V::StateClass},
         {"unit_of_measurement", V::Text},
         {"value_template", V::Template}},
        // The classes dovrixd may use of the many there are.
        {"temperature", "timestamp", "duration", "date", "enum"}}},
      {"switch",
       {{"command_topic"},
        {{"command_topic", V::PublishTopic},
         {"command_template", V::Template},
         {"state_topic", V::Topic},
         {"device_class", V::DeviceClass},
         {"optimistic", V::Boolean},
         {"payload_on", V::Text},
         {"payload_off", V::Text},
         {"state_on", V::Text},
         {"state_off", V::Text},
         {"retain", V::Boolean},
         {"value_template", V::Template}},
        {"outlet", "switch"}}},
      {"button",
       {{"command_topic"},
        {{"command_topic", V::PublishTopic},
         {"command_template", V::Template},
         {"device_class", V::DeviceClass},
         {"payload_press", V::Text},
         {"retain", V::Boolean}},
        {"identify", "restart", "update"}}},
      {"number",
       {{"command_topic"},
        {{"command_topic", V::PublishTopic},
         {"command_template", V::Template},
         {"state_topic", V::Topic},
         {"device_class", V::DeviceClass},
         {"min", V::Number},
         {"max", V::Number},
         {"step", V::Number},
         {"mode", V::NumberMode},
         {"optimistic", V::Boolean},
         {"payload_reset", V::Text},
         {"retain", V::Boolean},
         {"unit_of_measurement", V::Text},
         {"value_template", V::Template}},
        {"duration"}}},
      {"event",
       {{"state_topic", "event_types"},
        {{"state_topic", V::Topic},
         {"event_types", V::TextList},
         {"device_class", V::DeviceClass},
         {"value_template", V::Template}},
        {"button", "doorbell", "motion"}}},
  };
  return platforms;
}

// What a template reads: the members it names as value_json.NAME, and the quoted words it gives.
struct TTemplateUse {
  // Also false for a text without any "{{": a plain string, or statements alone, would give no
  // value.
  bool Balanced = true;
  // Just the first name after value_json: value_json.wdt.relay yields "wdt", which is what can be
  // looked up among the top-level members of the payload.
  std::set<std::string> Members;
  // Single-quoted words wherever they stand, so an operand of a comparison is gathered like a
  // result. Double-quoted words are not.
  std::set<std::string> Words;
};

// Works on the text without parsing the template language: one pass counts the delimiters, two
// regex passes gather names and words. "{{ 'ON' if value_json.door else 'OFF' }}" gives Balanced,
// the member "door" and the words "ON" and "OFF".
inline TTemplateUse ReadTemplate(const std::string& t) {
  TTemplateUse use;
  int depth = 0;
  // Written as i + 1 < size() rather than i < size() - 1, which would wrap round to a huge number
  // for an empty string.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const std::string two = t.substr(i, 2);
    // The extra ++i steps over the second character of the pair; otherwise "{{{" would count as
    // two openings, at 0 and at 1. The pair in `two` was copied before the step, so the test for
    // closings below still sees the same one.
    if (two == "{{" || two == "{%") ++depth, ++i;
    if (two == "}}" || two == "%}") {
      // A closing before its opening has to be remembered here: "}} {{" goes to -1 and back to 0,
      // so the final depth alone would look balanced.
      if (--depth < 0) use.Balanced = false;
      ++i;
    }
  }
  use.Balanced = use.Balanced && depth == 0 && t.find("{{") != std::string::npos;
  // The regex is a named object because sregex_iterator keeps a pointer to it; it must outlive the
  // loop.
  const std::regex member(R"(value_json\.([A-Za-z_][A-Za-z0-9_]*))");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), member); it != std::sregex_iterator();
       ++it)
    use.Members.insert((*it)[1]);
  const std::regex word(R"('([^']*)')");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), word); it != std::sregex_iterator(); ++it)
    use.Words.insert((*it)[1]);
  return use;
}

// What is wrong with a discovery entry for the platform: nothing when Home Assistant takes it.
// states: the payloads of the state topics, for the members a template names.
inline std::vector<std::string> HaProblems(const std::string& platform, const std::string& json,
                                           const std::map<std::string, std::string>& states) {
  // An unknown platform or unreadable JSON ends the check at once, since nothing further could be
  // compared. After that problems are only gathered, so one call reports as much as it can: first
  // missing keys, then each key's value, then the templates against the state payloads, then the
  // limits of a number.
  std::vector<std::string> problems;
  const auto found = HaPlatforms().find(platform);
  if (found == HaPlatforms().end()) return {"no such platform " + platform};
  const THaPlatform& p = found->second;
  // The values stay raw JSON text, with a string still in its quotes. That is how the checks below
  // tell true from "true" and 1 from "1".
  const auto members = TJsonReader::RawMembers(json);
  if (!members) return {"not one JSON object (or a key twice)"};
  // Gives nothing both for a missing key and for a value that is not a string; the latter has
  // already been reported by the switch when the later checks use this.
  const auto text = [&](const std::string& key) {
    const auto it = members->find(key);
    return it == members->end() ? std::optional<std::string>() : TJsonReader::StringOf(it->second);
  };
  for (const std::string& key : p.Required)
    if (!members->count(key)) problems.push_back("required " + key + " missing");
  for (const auto& [key, value] : *members) {
    // Left without a value on purpose of the branches below: two of them set it and the third
    // leaves the round, so the switch never reads it unset.
    THaValue kind;
    // The platform's own keys are tried first, so a platform could give a common key another kind.
    if (auto it = p.Keys.find(key); it != p.Keys.end())
      kind = it->second;
    else if (auto common = HaCommonKeys().find(key); common != HaCommonKeys().end())
      kind = common->second;
    else {
      problems.push_back("unknown key " + key);
      continue;
    }
    // Taken for each value, string or not; the cases that want a string test s before they read
    // it.
    const auto s = TJsonReader::StringOf(value);
    // Notes the problem and goes on, so one key can be reported more than once.
    const auto need = [&](bool ok, const std::string& what) {
      if (!ok) problems.push_back(key + " is not " + what + ": " + value);
    };
    // There is no default: a new THaValue without a case here would let its keys pass unchecked.
    switch (kind) {
      case THaValue::Text:
      case THaValue::Template:
        need(s && !s->empty(), "a string");
        // An empty template is reported twice, as no string and as no template, because
        // ReadTemplate finds no "{{" in it.
        if (kind == THaValue::Template && s) need(ReadTemplate(*s).Balanced, "a template");
        break;
      case THaValue::Topic:
      case THaValue::PublishTopic:
        // "relay/+/set" passes as a state_topic but not as a command_topic, since MQTT forbids
        // publishing to a wildcard.
        need(s && !s->empty() &&
                 (kind == THaValue::Topic || s->find_first_of("#+") == std::string::npos),
             "a topic");
        break;
      case THaValue::Number:
        // Plain decimals such as -5 or 0.5 pass; 1e3, .5 and a quoted "5" do not.
        need(std::regex_match(value, std::regex(R"(-?[0-9]+(\.[0-9]+)?)")), "a number");
        break;
      case THaValue::Boolean:
        need(value == "true" || value == "false", "a boolean");
        break;
      case THaValue::TextList: {
        // RawMembers reads an object, so the list is wrapped in one to have its JSON checked. The
        // regex then asks for at least one string and no empty ones: [] and [""] are refused.
        const auto list = TJsonReader::RawMembers("{\"l\": " + value + "}");
        need(list && std::regex_match(value, std::regex(R"(\[\s*"[^"]+"(\s*,\s*"[^"]+")*\s*\])")),
             "a list of strings");
        break;
      }
      case THaValue::Device: {
        const auto device = TJsonReader::RawMembers(value);
        if (!device) {
          need(false, "an object");
          // Leaves the switch only; the entry's remaining keys are still checked.
          break;
        }
        // Full names alone are known here, so an abbreviated key inside the block is reported as
        // unknown.
        static const std::set<std::string> keys = {
            "configuration_url", "connections",    "hw_version", "identifiers",
            "manufacturer",      "model",          "model_id",   "name",
            "serial_number",     "suggested_area", "sw_version", "via_device"};
        for (const auto& [k, v] : *device) {
          if (!keys.count(k)) problems.push_back("device: unknown key " + k);
          // These two are exempt because they may hold lists.
          if (k != "identifiers" && k != "connections" && !TJsonReader::StringOf(v))
            problems.push_back("device: " + k + " is not a string");
        }
        // Home Assistant needs one of the two to tell which device the entity belongs to.
        if (!device->count("identifiers") && !device->count("connections"))
          problems.push_back("device: neither identifiers nor connections");
        if (auto url = device->find("configuration_url"); url != device->end())
          need(std::regex_match(*TJsonReader::StringOf(url->second),
                                std::regex(R"((https?://[^/\s]+(/\S*)?)|(homeassistant://\S+))")),
               "a device with a valid configuration_url");
        break;
      }
      case THaValue::Origin: {
        const auto origin = TJsonReader::RawMembers(value);
        need(origin && origin->count("name"), "an origin with a name");
        // Guards the loop: a value that is no object has been reported above and has no members to
        // walk.
        if (origin)
          for (const auto& [k, v] : *origin)
            if (k != "name" && k != "sw" && k != "sw_version" && k != "url" && k != "support_url")
              problems.push_back("origin: unknown key " + k);
        break;
      }
      case THaValue::Availability: {
        // Matches raw text, so the layout counts: "topic" comes first, with one space after each
        // colon and comma. The x in the raw string's delimiter is needed because the pattern
        // itself contains )" and would end a plain one early.
        const std::regex entry(
            R"x(\{"topic": "[^"#+]+"(, "(payload_available|payload_not_available|value_template)": "[^"]*")*\})x");
        // Checks the outer shape and wants at least one entry, so [] is refused; the loop below
        // then holds each entry against the stricter pattern.
        const std::regex list(R"(\[(\{[^}]*\})(, \{[^}]*\})*\])");
        need(std::regex_match(value, list), "a list of availability topics");
        const std::regex item(R"(\{[^}]*\})");
        for (auto it = std::sregex_iterator(value.begin(), value.end(), item);
             it != std::sregex_iterator(); ++it)
          need(std::regex_match(it->str(), entry), "a list of valid availability entries");
        break;
      }
      case THaValue::AvailabilityMode:
        need(s && (*s == "all" || *s == "any" || *s == "latest"), "all, any or latest");
        break;
      case THaValue::Category:
        need(s && (*s == "config" || *s == "diagnostic"), "config or diagnostic");
        break;
      case THaValue::Icon:
        // "mdi:power-socket" passes; "power-socket" without a prefix does not.
        need(s && std::regex_match(*s, std::regex(R"([a-z0-9-]+:[a-z0-9-]+)")), "an icon");
        break;
      case THaValue::Qos:
        need(value == "0" || value == "1" || value == "2", "a QoS");
        break;
      case THaValue::DeviceClass:
        // The sets differ by platform: "update" is a class of binary_sensor and button here, but
        // not of switch.
        need(s && p.DeviceClasses.count(*s), "a device class of " + platform);
        break;
      case THaValue::StateClass:
        need(s && (*s == "measurement" || *s == "measurement_angle" || *s == "total" ||
                   *s == "total_increasing"),
             "a state class");
        break;
      case THaValue::NumberMode:
        need(s && (*s == "auto" || *s == "box" || *s == "slider"), "auto, box or slider");
        break;
      case THaValue::EntityId:
        // The platform can go into the regex unescaped because it was found in the table, whose
        // names hold just letters and underscores.
        need(s && std::regex_match(*s, std::regex(platform + R"(\.[a-z0-9_]+)")),
             "an entity id of " + platform);
        break;
    }
  }
  // A template names only members the state topic's JSON has, and gives only what the entity
  // takes.
  for (const auto& [templateKey, topicKey] :
       {std::pair<std::string, std::string>{"value_template", "state_topic"},
        {"json_attributes_template", "json_attributes_topic"}}) {
    const auto t = text(templateKey);
    if (!t) continue;
    const auto topic = text(topicKey);
    // Without the topic the template would have nothing to read.
    if (!topic) {
      problems.push_back(templateKey + " without " + topicKey);
      continue;
    }
    const TTemplateUse use = ReadTemplate(*t);
    // A template that names no member, such as "{{ value }}", takes the payload as plain text, so
    // its topic need not carry JSON or appear in states.
    if (!use.Members.empty()) {
      // Looked up by the exact topic text, so the keys of states must be spelled as in the entry.
      const auto state = states.find(*topic);
      const auto fields =
          state == states.end() ? std::nullopt : TJsonReader::RawMembers(state->second);
      // Reached both when states lacks the topic and when its payload is not an object. The quoted
      // words of this template are then not checked either.
      if (!fields) {
        problems.push_back(templateKey + " reads JSON that " + *topic + " does not carry");
        continue;
      }
      for (const std::string& m : use.Members)
        if (!fields->count(m)) problems.push_back(templateKey + " reads the missing " + m);
    }
    // ON and OFF are Home Assistant's defaults. With payload_on set to "1", a template giving 'ON'
    // is reported, because the entity would no longer recognise it.
    if (platform == "binary_sensor" && templateKey == "value_template")
      for (const std::string& w : use.Words)
        if (w != text("payload_on").value_or("ON") && w != text("payload_off").value_or("OFF"))
          problems.push_back("value_template gives '" + w + "', neither payload_on nor off");
  }
  if (platform == "number") {
    // Falls back to the default when the key is missing or its text is not wholly a number: for a
    // quoted "5" strtod stops at the quote, so end is not at the terminator. The switch has
    // reported that value already.
    const auto number = [&](const std::string& key, double otherwise) {
      const auto it = members->find(key);
      if (it == members->end()) return otherwise;
      char* end = nullptr;
      const double v = std::strtod(it->second.c_str(), &end);
      return *end == '\0' ? v : otherwise;
    };
    // The defaults take part: max 1 without a min is reported, as 1 >= 1, while min 0 without a
    // max passes, as 0 < 100.
    if (number("min", 1) >= number("max", 100)) problems.push_back("min is not below max");
    if (number("step", 1) < 0.001) problems.push_back("step is below 0.001");
  }
  return problems;
}

}  // namespace dovrixd_test
