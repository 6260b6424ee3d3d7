// dovrixd's pure parts by tables, with no broker and no process: board ids made topic-safe, the
// judging of who left "online" retained on a board's base, the commands taken on the command
// topics, Home Assistant's discovery entries against its schema, and the keeper's decisions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "CommandSet.h"
#include "DateTimeValue.h"
#include "HaDiscovery.h"
#include "Instance.h"
#include "KeeperRules.h"
#include "MqttTopics.h"

namespace {
using namespace dovrixd_test;

// The rows fix the rules of TopicSafe: letters are lowered, a Cyrillic letter may become several
// Latin ones (щ gives shch), each run of anything else becomes one underscore, and underscores at
// the ends go. So "ЖЁЛТЫЙ щит, ряд 3" turns its comma and space into a single underscore. № counts
// as the letters "no", which is why "№1" gives "no1". Text that leaves nothing gives "board", so
// the id is not empty.
TEST(BoardId, NamesAreMadeTopicSafeByTransliteration) {
  const struct {
    const char* Text;
    const char* Safe;
  } cases[] = {
      {"Dovrix-SIM", "dovrix-sim"},
      {"Насос №1", "nasos_no1"},
      {"Котел №1", "kotel_no1"},
      {"ЖЁЛТЫЙ щит, ряд 3", "zheltyy_shchit_ryad_3"},
      {"Подъезд Хлебозавода", "podezd_khlebozavoda"},  // ъ leaves nothing
      {"Цех: Ю/Я", "tsekh_yu_ya"},
      {"Їжак і Ґанок", "yizhak_i_ganok"},
      {"  pump  (main) ", "pump_main"},  // runs of other characters: one _, none at the ends
      {"Müller_2", "m_ller_2"},          // a letter of another script is one character
      {"a/b+c#d", "a_b_c_d"},            // no topic wildcards or levels
      {"", "board"},
      {"№", "no"},
      {"★★★", "board"},
      {"\xff\xfe", "board"},  // bytes that are no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(TopicSafe(c.Text), c.Safe) << c.Text;
}

// The id is the board's name, the host and the port, each made topic-safe and joined by
// underscores.
TEST(BoardId, TheDefaultIdNamesBoardHostAndPort) {
  EXPECT_EQ(DefaultBoardId("Насос №1", "pc1", "COM3"), "nasos_no1_pc1_com3");
  // An empty name becomes "dovrix" here, not the "board" that TopicSafe gives for empty text, so
  // the default has to be put in before the name is made safe. The dot of the host becomes an
  // underscore like any other character.
  EXPECT_EQ(DefaultBoardId("", "Server.Lan", "COM1"), "dovrix_server_lan_com1");
  // Boards whose names have no Latin letters, on the same port of two hosts, stay apart; so do
  // two boards of one name on one host.
  EXPECT_NE(DefaultBoardId("Насос №1", "pc1", "COM3"), DefaultBoardId("Котел №1", "pc2", "COM3"));
  // This pair differs in the host alone and the next in the port alone. If either part were
  // dropped from the id, one of the pairs would become equal and two boards would share an id.
  EXPECT_NE(DefaultBoardId("Насос №1", "pc1", "COM3"), DefaultBoardId("Насос №1", "pc2", "COM3"));
  EXPECT_NE(DefaultBoardId("Насос", "pc1", "COM3"), DefaultBoardId("Насос", "pc1", "COM4"));
}

// Json() and Parse() must agree, because a dovrixd judges the record that another run may have
// written. Parse takes exactly the two members and gives an empty optional for the texts it
// refuses.
TEST(Instance, TheRecordReadsBackAndNothingElseDoes) {
  const TInstance self{"pc-1", 4242};
  // The text is compared to the letter, spaces included, while Parse below is looser about spacing
  // and order.
  EXPECT_EQ(self.Json(), R"({"host": "pc-1", "pid": 4242})");
  const auto back = TInstance::Parse(self.Json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Host, "pc-1");
  EXPECT_EQ(back->Pid, 4242);
  // The members come in the other order, without spaces inside and with white space around the
  // object, and the host holds an escaped quote that must come back as a plain one.
  const auto turned = TInstance::Parse(" {\"pid\":7,\"host\":\"a\\\"b\"}\n");
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->Host, "a\"b");
  EXPECT_EQ(turned->Pid, 7);
  // Refused here are, among others, a missing member, an unknown one, a host that is a number, a
  // negative pid and text after the object. 1234567890123 is a whole number but does not fit in 32
  // bits, so it must be refused and not cut down to some other process's pid.
  for (const char* bad :
       {"", "online", "{}", R"({"host": "pc"})", R"({"pid": 1})", R"({"host": "pc", "pid": -1})",
        R"({"host": "pc", "pid": 1, "x": 2})", R"({"host": "pc", "pid": 1} trailing)",
        R"({"host": 5, "pid": 1})", R"({"host": "pc", "pid": 1234567890123})",
        R"x({"host": "pc", "pid": 1, "pid": 2})", R"({"host": "pc", "pid": 1)x"})
    EXPECT_FALSE(TInstance::Parse(bad)) << bad;
}

// The order of the questions matters: first whether there is a record, then the host, then this
// process's own pid, and only then whether that pid runs. A pid means something only on its own
// host, so "pc2" with pid 100 is another dovrixd although the number equals ours.
TEST(Instance, ARetainedOnlineIsJudgedByWhoLeftIt) {
  const TInstance self{"pc1", 100};
  // This takes the place of asking the system about a process: only pid 200 runs. It says false
  // for our own pid 100 as well, so the row with "pc1" and 100 gives Ours only if the own pid is
  // compared before this is asked.
  const auto running = [](long long pid) { return pid == 200; };
  const struct {
    // Empty when no instance could be read from what was retained; the verdict is then Another,
    // the cautious one.
    std::optional<TInstance> Seen;
    TRetainedOnline Verdict;
  } cases[] = {
      {std::nullopt, TRetainedOnline::Another},           // it did not say who
      {TInstance{"pc2", 100}, TRetainedOnline::Another},  // another host, whatever its pid
      {TInstance{"pc1", 100}, TRetainedOnline::Ours},     // this process, before a reconnection
      {TInstance{"pc1", 300}, TRetainedOnline::Earlier},  // this host, a dovrixd gone
      {TInstance{"pc1", 200}, TRetainedOnline::Another},  // this host, a dovrixd that runs
  };
  for (const auto& c : cases)
    EXPECT_EQ(JudgeRetainedOnline(c.Seen, self, running), c.Verdict)
        << (c.Seen ? c.Seen->Json() : "none");
}

// Words are taken in any case and with white space around them, line ends included. A pulse may
// carry its own length after spaces or tabs. A length may have a fraction of zero, so " 2500.0 "
// is 2500 ms; the next test shows that 1500.5 and "1500." are refused.
TEST(MqttCommands, PayloadsBecomeTypedCommands) {
  using namespace std::chrono_literals;
  const std::string base = "dovrix/b";
  using TKind = TMqttCommand::TKind;
  // An empty optional of the same type as Hold, so the rows can be compared directly with what the
  // command carries.
  const std::optional<std::chrono::milliseconds> none;
  const struct {
    const char* Topic;
    const char* Payload;
    TKind Kind;
    // Counted from 1 as in the topic; 0 stands in the rows that name no single relay, "all" among
    // them.
    int Relay;
    // Compared only where Kind is Switch. In the other rows acSet merely fills the place.
    TRelayAction Action;
    std::optional<std::chrono::milliseconds> Hold;  // none: the pulse length set
  } cases[] = {
      {"relay/1/set", "ON", TKind::Switch, 1, acSet, none},
      {"relay/8/set", " off\r\n", TKind::Switch, 8, acClr, none},
      {"relay/3/set", "Toggle", TKind::Switch, 3, acInv, none},
      {"relay/all/set", "off", TKind::Switch, 0, acClrAll, none},
      {"relay/2/set", "PULSE", TKind::Pulse, 2, acSet, none},
      {"relay/2/set", "pulse \t 250", TKind::Pulse, 2, acSet, 250ms},
      {"relay/2/set", "PULSE 600000", TKind::Pulse, 2, acSet, 600000ms},
      {"pulse/set", "700", TKind::PulseLength, 0, acSet, 700ms},
      {"pulse/set", " 2500.0 ", TKind::PulseLength, 0, acSet, 2500ms},
      {"pulse/set", "1", TKind::PulseLength, 0, acSet, 1ms},
      {"clock/set", "sync", TKind::SyncClock, 0, acSet, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Topic) + " " + c.Payload);
    std::string why;
    // MqttCommand gets the whole topic along with the base and takes the base off itself. It
    // returns an empty optional and fills why when it refuses.
    const auto command = MqttCommand(base, base + "/" + c.Topic, c.Payload, why);
    // An ASSERT, since the lines below dereference the command.
    ASSERT_TRUE(command) << why;
    EXPECT_EQ(command->Kind, c.Kind);
    EXPECT_EQ(command->Relay, c.Relay);
    // Compared for each kind: "PULSE" alone must leave it empty, so that the pulse length in force
    // when the command is carried out can apply, while "PULSE 250" brings its own.
    EXPECT_EQ(command->Hold, c.Hold);
    if (c.Kind == TKind::Switch) {
      EXPECT_EQ(command->Action, c.Action);
    }
  }
}

// The reason starts with the topic below the base, then says what is taken there, then quotes the
// payload. A line break in the payload is written as \n, so the reason stays on one line and a
// payload cannot fake a second one.
TEST(MqttCommands, WhatIsNoCommandIsToldNamingTheTopic) {
  const std::string base = "dovrix/b";
  // The bounds are tried from outside, 0 and 600001; the test above takes 1 and 600000. "PULSE 5s"
  // has the word PULSE by itself and gets the message about the range, while "PULSE500" is one
  // unknown word and gets the general one. "relay/1" fails for its topic, whatever the payload.
  const struct {
    std::string Topic, Payload, Why;
  } cases[] = {
      {"relay/9/set", "ON", "relay/9/set: there is no such relay (1 to 8)"},
      {"relay/0/set", "ON", "relay/0/set: there is no such relay (1 to 8)"},
      {"relay/12/set", "ON", "relay/12/set: there is no such relay (1 to 8)"},
      {"relay/1/set", "BLINK",
       "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'BLINK'"},
      {"relay/1/set", "", "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not ''"},
      {"relay/1/set", "ONE", "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'ONE'"},
      {"relay/1/set", "PULSE 0", "relay/1/set: PULSE takes 1 to 600000 ms, not 'PULSE 0'"},
      {"relay/1/set", "PULSE 600001",
       "relay/1/set: PULSE takes 1 to 600000 ms, not 'PULSE 600001'"},
      {"relay/1/set", "PULSE 5s", "relay/1/set: PULSE takes 1 to 600000 ms, not 'PULSE 5s'"},
      {"relay/1/set", "PULSE500",
       "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'PULSE500'"},
      {"relay/1/set", "x\nstopped",
       "relay/1/set: takes ON, OFF, TOGGLE, PULSE or PULSE <ms>, not 'x\\nstopped'"},
      {"clock/set", "NOW", "clock/set: takes SYNC, not 'NOW'"},
      {"relay/all/set", "ON", "relay/all/set: takes OFF, not 'ON'"},
      {"pulse/set", "0", "pulse/set: takes the pulse length, 1 to 600000 ms, not '0'"},
      {"pulse/set", "600001", "pulse/set: takes the pulse length, 1 to 600000 ms, not '600001'"},
      {"pulse/set", "1500.5", "pulse/set: takes the pulse length, 1 to 600000 ms, not '1500.5'"},
      {"pulse/set", "1500.", "pulse/set: takes the pulse length, 1 to 600000 ms, not '1500.'"},
      {"pulse/set", "-5", "pulse/set: takes the pulse length, 1 to 600000 ms, not '-5'"},
      {"relay/1", "ON", "relay/1: no command is taken here"},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so a reason left from the row before cannot make this one pass.
    std::string why;
    EXPECT_FALSE(MqttCommand(base, base + "/" + c.Topic, c.Payload, why)) << c.Payload;
    EXPECT_EQ(why, c.Why);
  }
}

// A board with all there is (4 relays, the 4th the kept watchdog's; 8 inputs; 3 temperatures; a
// clock), named in the settings.
struct TDiscoveryFixture {
  TDiscoveryContext Context;
  TPollSnapshot Poll;
  TKeeperView Keeper;
  // The tests change single fields after this, so what is set here is a board that has everything.
  // The kept relay, the relay in WDT and the one in Keeper are all 4 and have to be changed
  // together to stay consistent.
  TDiscoveryFixture() {
    Context.Base = "dovrix/rack1";
    Context.Id = "rack1";
    Context.Version = "4.0.0.0";
    Context.Qualifier = "rack1";
    Context.KeptRelay = 4;
    // The arrays count from 0 and the topics from 1: index 2 is relay 3, and index 1 below is
    // input 2.
    Context.Names.Relays[2] = "Pump";
    Context.Names.Inputs[1] = "Door";
    Context.Names.InputClasses[1] = "door";
    Context.ConfigurationUrl = "http://pc1:8080/";
    TBoardInfo& i = Poll.Info;
    i.RelaysCount = 4;
    i.InputsCount = 8;
    i.Info = "Dovrix-SIM";
    i.WDT = {true, 60, 58, 4};
    // Dereferenced without a check because these parts are a real date; EncodeDateTime gives
    // something like an optional.
    i.DateTime = *EncodeDateTime({2026, 12, 16, 4, 40, 43, 0});
    // Each value here gets its sensor entry, the -128 too: the set of entries follows how many
    // temperatures there are, not what they read.
    i.Temps = {25, 24, -128};
    Poll.Answered = true;
    // Relay and input states are given as read, all off, so that the state messages have something
    // to tell.
    Poll.Relays = TRelayStates{};
    Poll.Inputs = TInputStates{};
    // The 1 and the check's two texts come back as "resets", "check" and "how" in the watchdog's
    // attributes, which a test below looks for. The fields are filled by position, so a field
    // added in the middle of TKeeperView would shift them.
    Keeper = {false, true, 4, 60, 1, TCheckStop{"ping -c1 gw", "exit code 1", "", 1800000000, 60}};
  }
  // The entries with a payload, by topic.
  std::map<std::string, std::string> Entries() const {
    std::map<std::string, std::string> out;
    // DiscoveryMessages also gives topics with an empty payload, for entities the board does not
    // have. They are dropped here so the map holds only what is offered; the test of removals
    // calls DiscoveryMessages itself for that reason.
    for (const auto& [topic, payload] : DiscoveryMessages(Context, Poll.Info))
      if (!payload.empty()) out[topic] = payload;
    return out;
  }
  std::map<std::string, std::string> States() const {
    std::map<std::string, std::string> out;
    // Keyed by the whole topic, so the schema check can find what an entry's state_topic carries
    // and see whether the members its template reads are there.
    for (const auto& [topic, payload] : StateMessages(Context.Base, Poll, Keeper))
      out[topic] = payload;
    return out;
  }
};

// Every entry is one Home Assistant takes for its platform (keys, types, device and availability
// blocks, templates reading what the state topics carry), of unique ids, and the board's entities
// are all there.
TEST(Discovery, EveryEntryIsOneHomeAssistantTakes) {
  const TDiscoveryFixture f;
  const auto entries = f.Entries();
  const auto states = f.States();
  std::set<std::string> ids, objects;
  for (const auto& [topic, payload] : entries) {
    SCOPED_TRACE(topic);
    // "homeassistant/" has 14 characters, so the platform is what stands between them and the next
    // slash: "homeassistant/switch/rack1/relay1/config" gives "switch".
    const std::string platform = topic.substr(14, topic.find('/', 14) - 14);
    // The states are handed over so that templates are checked against real payloads and not only
    // for their form.
    const auto problems = HaProblems(platform, payload, states);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << payload;
    const auto id = TJsonReader::StringMembers(payload)->at("unique_id");
    // insert says false in second when the id was there already. Home Assistant ignores an entity
    // whose unique id is taken, so a repeated one would silently lose an entity.
    EXPECT_TRUE(ids.insert(id).second) << "unique id twice: " << id;
    // Cuts off the part up to "/rack1/" and the "/config" at the end, 7 characters each. In
    // "homeassistant/switch/rack1/relay1/config" the length is 40 and "/rack1/" is at 20, so 40 -
    // 7 - 20 - 7 = 6 characters from position 27 are taken: "relay1".
    objects.insert(
        platform + "." +
        topic.substr(topic.find("/rack1/") + 7, topic.size() - 7 - topic.find("/rack1/") - 7));
  }
  // Relay 4 has no switch and no pulse button, only a binary sensor, because the watchdog keeps it
  // and nobody should switch it from Home Assistant. Each input is there twice, as a state and as
  // an event.
  const std::set<std::string> expected = {"switch.relay1",
                                          "switch.relay2",
                                          "switch.relay3",
                                          "button.relay1_pulse",
                                          "button.relay2_pulse",
                                          "button.relay3_pulse",
                                          "binary_sensor.relay4_state",
                                          "button.all_off",
                                          "number.pulse_length",
                                          "binary_sensor.input1",
                                          "binary_sensor.input2",
                                          "binary_sensor.input3",
                                          "binary_sensor.input4",
                                          "binary_sensor.input5",
                                          "binary_sensor.input6",
                                          "binary_sensor.input7",
                                          "binary_sensor.input8",
                                          "event.input1_event",
                                          "event.input2_event",
                                          "event.input3_event",
                                          "event.input4_event",
                                          "event.input5_event",
                                          "event.input6_event",
                                          "event.input7_event",
                                          "event.input8_event",
                                          "sensor.temperature1",
                                          "sensor.temperature2",
                                          "sensor.temperature3",
                                          "button.sync_clock",
                                          "sensor.clock",
                                          "binary_sensor.watchdog_armed",
                                          "binary_sensor.checks",
                                          "binary_sensor.link",
                                          "sensor.watchdog_count",
                                          "sensor.last_error"};
  // The sets must be equal, so an entity too many fails like one missing. A new entity has to be
  // added to the list above.
  EXPECT_EQ(objects, expected);
}

// The schema check itself finds what Home Assistant refuses or misreads.
TEST(Discovery, TheSchemaCheckFindsWhatHomeAssistantRefuses) {
  // The only state known to the check: topic "w" carries armed and nothing else, which is what
  // makes the misspelt armd in a row below a missing member.
  const std::map<std::string, std::string> states = {{"w", R"({"armed": true})"}};
  const std::string device = R"x("device": {"identifiers": ["x"]})x";
  // Each entry is kept small and wrong in the one way its row names. The template giving 'TRUE' is
  // refused because a binary sensor without payloads of its own knows ON and OFF only. A key given
  // twice makes the entry no proper object at all.
  const struct {
    std::string Platform, Entry, Problem;
  } cases[] = {
      {"binary_sensor", "{" + device + "}", "required state_topic missing"},
      {"switch", R"({"command_topic": "c", "payload_press": "ON"})", "unknown key payload_press"},
      {"binary_sensor",
       R"x({"state_topic": "w", "value_template": "{{ 'ON' if value_json.armd else 'OFF' }}"})x",
       "value_template reads the missing armd"},
      {"binary_sensor",
       R"x({"state_topic": "w", "value_template": "{{ 'TRUE' if value_json.armed else 'OFF' }}"})x",
       "value_template gives 'TRUE'"},
      {"binary_sensor", R"x({"state_topic": "w", "value_template": "{{ value_json.armed"})x",
       "value_template is not a template"},
      {"event", R"({"state_topic": "e"})", "required event_types missing"},
      {"event", R"({"state_topic": "e", "event_types": "on"})", "event_types is not a list"},
      {"number", R"({"command_topic": "c", "min": 10, "max": 5})", "min is not below max"},
      {"number", R"({"command_topic": "c", "min": "1"})", "min is not a number"},
      {"button", R"({"command_topic": "c", "device": {"name": "x"}})",
       "device: neither identifiers nor connections"},
      {"button", R"({"command_topic": "c", "entity_category": "settings"})",
       "entity_category is not config or diagnostic"},
      {"binary_sensor", R"({"state_topic": "s", "device_class": "doors"})",
       "device_class is not a device class of binary_sensor"},
      {"button", R"({"command_topic": "c/#"})", "command_topic is not a topic"},
      {"switch", R"({"command_topic": "c", "default_entity_id": "button.x"})",
       "default_entity_id is not an entity id of switch"},
      {"button", R"({"command_topic": "c", "command_topic": "d"})", "not one JSON object"},
  };
  for (const auto& c : cases) {
    const auto problems = HaProblems(c.Platform, c.Entry, states);
    // The problem has to begin with the expected text, and others may stand beside it, since such
    // small entries can lack more than one thing.
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&](const std::string& p) { return p.find(c.Problem) == 0; }))
        << c.Entry << ": " << ::testing::PrintToString(problems);
  }
}

// Names and classes from the settings, the device's name and page, the categories and the
// watchdog's attributes, as they reach Home Assistant.
TEST(Discovery, TheSettingsNamesAndTheDeviceAreInTheEntries) {
  TDiscoveryFixture f;
  // A copy taken before the fixture is changed further down; the lambda and the table read this
  // one.
  const auto entries = f.Entries();
  // Tells a missing entry and a missing member by texts of their own, so a row can expect
  // "(none)", as for the class of input 3, and a failure shows which of the two it was.
  const auto member = [&](const std::string& entity, const std::string& key) {
    const auto it = entries.find("homeassistant/" + entity + "/config");
    if (it == entries.end()) return std::string("(no entry)");
    const auto members = TJsonReader::StringMembers(it->second);
    const auto value = members->find(key);
    return value == members->end() ? std::string("(none)") : value->second;
  };
  // A name from the settings is used as written, so "Pump" gives "Pulse Pump", while the default
  // "Relay 2" goes into "Pulse relay 2" with a small letter.
  const struct {
    std::string Entity, Key, Value;
  } cases[] = {
      {"switch/rack1/relay3", "name", "Pump"},
      {"button/rack1/relay3_pulse", "name", "Pulse Pump"},
      {"switch/rack1/relay2", "name", "Relay 2"},
      {"button/rack1/relay2_pulse", "name", "Pulse relay 2"},
      {"binary_sensor/rack1/input2", "name", "Door"},
      {"binary_sensor/rack1/input2", "device_class", "door"},
      {"binary_sensor/rack1/input3", "device_class", "(none)"},
      {"event/rack1/input2_event", "name", "Door changes"},
      {"event/rack1/input2_event", "state_topic", "dovrix/rack1/input/2/event"},
      {"button/rack1/all_off", "command_topic", "dovrix/rack1/relay/all/set"},
      {"button/rack1/all_off", "payload_press", "OFF"},
      {"number/rack1/pulse_length", "entity_category", "config"},
      {"number/rack1/pulse_length", "state_topic", "dovrix/rack1/pulse"},
      {"number/rack1/pulse_length", "command_topic", "dovrix/rack1/pulse/set"},
      {"number/rack1/pulse_length", "unit_of_measurement", "ms"},
      {"button/rack1/sync_clock", "entity_category", "config"},
      {"sensor/rack1/clock", "device_class", "timestamp"},
      {"sensor/rack1/clock", "state_topic", "dovrix/rack1/clock"},
      {"binary_sensor/rack1/watchdog_armed", "json_attributes_topic", "dovrix/rack1/watchdog"},
  };
  for (const auto& c : cases) EXPECT_EQ(member(c.Entity, c.Key), c.Value) << c.Entity;
  // From here the payload is searched as text, because the device block is an object and the
  // limits are numbers, and member() gives back only strings.
  const std::string relay = entries.at("homeassistant/switch/rack1/relay1/config");
  EXPECT_NE(
      relay.find(R"x("device": {"identifiers": ["dovrix_rack1"], "name": "Dovrix-SIM (rack1)")x"),
      std::string::npos)
      << relay;
  EXPECT_NE(relay.find(R"("configuration_url": "http://pc1:8080/")"), std::string::npos);
  EXPECT_EQ(relay.find("serial_number"), std::string::npos);
  // The same limits that MqttCommand keeps for pulse/set, so Home Assistant does not offer a
  // length that would be refused.
  EXPECT_NE(entries.at("homeassistant/number/rack1/pulse_length/config")
                .find(R"("min": 1, "max": 600000, "step": 1)"),
            std::string::npos);
  // These must be the words InputEvents sends as event_type; Home Assistant does not accept an
  // event of a type the entry has not announced.
  EXPECT_NE(entries.at("homeassistant/event/rack1/input1_event/config")
                .find(R"("event_types": ["on", "off"])"),
            std::string::npos);
  // Without a page, none; a board without a name is Dovrix, and of the host and port without an id.
  f.Context.ConfigurationUrl = "";
  // The qualifier is what stands in brackets after the device's name. The id and the base stay as
  // they were, so the topics below are still those of rack1.
  f.Context.Qualifier = "pc1 COM3";
  f.Poll.Info.Info = "";
  // Entries() is called anew, as the map taken above does not see the changes.
  const std::string bare = f.Entries().at("homeassistant/switch/rack1/relay1/config");
  EXPECT_EQ(bare.find("configuration_url"), std::string::npos);
  EXPECT_NE(bare.find(R"x("name": "Dovrix (pc1 COM3)")x"), std::string::npos) << bare;
  // The watchdog's attributes carry the keeper's last reset.
  EXPECT_NE(
      f.States()
          .at("dovrix/rack1/watchdog")
          .find(R"("resets": 1, "last_reset": {"check": "ping -c1 gw", "how": "exit code 1")"),
      std::string::npos)
      << f.States().at("dovrix/rack1/watchdog");
}

// A board without relays or a clock has no switches, no all-off, no pulse length, no clock
// entities: their entries come empty, which removes them.
TEST(Discovery, WhatTheBoardLacksIsRemoved) {
  TDiscoveryFixture f;
  // Only the count changes. The kept relay is still 4 in the context, and the entries that need
  // relays must come empty all the same.
  f.Poll.Info.RelaysCount = 0;
  f.Poll.Info.NoDateTime = true;
  std::map<std::string, std::string> all;
  // Read directly and not through Entries(), which would drop the empty payloads this test is
  // about.
  for (const auto& [topic, payload] : DiscoveryMessages(f.Context, f.Poll.Info))
    all[topic] = payload;
  // at() throws when a topic is not sent at all. That differs from an empty payload: without a
  // message the entry retained earlier would stay on the broker and the entity in Home Assistant.
  for (const char* entity :
       {"button/rack1/all_off", "number/rack1/pulse_length", "switch/rack1/relay1",
        "button/rack1/sync_clock", "sensor/rack1/clock"})
    EXPECT_EQ(all.at(std::string("homeassistant/") + entity + "/config"), "") << entity;
}

// The board's clock keeps this computer's local time; it is told with the offset that time has,
// summer or winter.
TEST(Discovery, TheBoardsClockCarriesTheLocalOffsetOfItsTime) {
  // Only whether it is null is used later. The text is copied at once, because the setenv calls
  // below may change or free what getenv pointed to.
  const char* was = std::getenv("TZ");
  const std::string saved = was ? was : "";
  // The sign in a POSIX TZ is turned round: "UTC-3" is three hours east of Greenwich and so
  // +03:00. The CET rows have summer time from the last Sunday of March to the last Sunday of
  // October, so one zone gives +01:00 in January and +02:00 in July.
  const struct {
    const char* Zone;
    TDateTimeParts At;
    const char* Text;
  } cases[] = {
      {"UTC-3", {2026, 12, 16, 4, 40, 43, 0}, "2026-12-16T04:40:43+03:00"},
      {"UTC+5", {2026, 12, 16, 4, 40, 43, 0}, "2026-12-16T04:40:43-05:00"},
      {"UTC-5:30", {2026, 1, 2, 3, 4, 5, 0}, "2026-01-02T03:04:05+05:30"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 1, 15, 12, 0, 0, 0}, "2026-01-15T12:00:00+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 7, 15, 12, 0, 0, 0}, "2026-07-15T12:00:00+02:00"},
  };
  // tzset has to follow each change of TZ, or the C library may go on with the zone it read
  // before.
  for (const auto& c : cases) {
    ::setenv("TZ", c.Zone, 1);
    ::tzset();
    // The offset belongs to the clock's own date and not to today's, so the two CET rows hold in
    // whatever season the test runs.
    EXPECT_EQ(ClockWithOffset(*EncodeDateTime(c.At)), c.Text) << c.Zone;
  }
  // TZ belongs to the whole process, so it is put back for the tests that follow. An unset TZ
  // means the system's zone and an empty one means UTC, hence the two branches.
  if (was)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// The device's page: where a browser elsewhere reaches the HTTP server.
TEST(Discovery, TheConfigurationUrlIsWhereABrowserReachesThePage) {
  const struct {
    const char* Address;
    bool Loopback, Tls;
    const char* Url;
  } cases[] = {
      {"127.0.0.1", true, false, ""},
      {"::1", true, false, ""},
      {"0.0.0.0", false, false, "http://pc1:8080/"},
      {"::", false, true, "https://pc1:8080/"},
      {"192.168.1.5", false, false, "http://192.168.1.5:8080/"},
      {"fd00::5", false, false, "http://[fd00::5]:8080/"},
  };
  for (const auto& c : cases) {
    THttpSettings h;
    h.Address = c.Address;
    h.Port = 8080;
    // Set by hand from the row; the test does not work it out from the address.
    h.Loopback = c.Loopback;
    // A certificate and a key make the address https.
    if (c.Tls) h.Cert = h.Key = "/etc/ssl/x.pem";
    EXPECT_EQ(ConfigurationUrl(h, "pc1"), c.Url) << c.Address;
  }
  // Settings left at their defaults mean that no HTTP server is configured.
  EXPECT_EQ(ConfigurationUrl(THttpSettings{}, "pc1"), "") << "no server";
}

// An input's change between polls is an event of the input that changed, and only of it.
TEST(Discovery, InputChangesAreEventsOfTheirInput) {
  TInputStates before{}, now{};
  // Index 1 is input 2 in the topic.
  now[1] = true;
  before[9] = true;  // beyond the board's count
  // Index 9 differs between the two as well, yet with a count of 8 there is one message only.
  EXPECT_EQ(InputEvents("dovrix/b", before, now, 8),
            (std::vector<TMqttMessage>{{"dovrix/b/input/2/event", R"({"event_type": "on"})"}}));
  // The same states the other way round: the input goes off, and the event follows the newer
  // state.
  EXPECT_EQ(InputEvents("dovrix/b", now, before, 8),
            (std::vector<TMqttMessage>{{"dovrix/b/input/2/event", R"({"event_type": "off"})"}}));
  EXPECT_TRUE(InputEvents("dovrix/b", now, now, 8).empty());
}

// Why an operation failed, in the words of <base>/error: the counts are the board's.
TEST(MqttCommands, FailedOperationsAreToldWithTheBoardsFigures) {
  TBoardInfo info;
  info.RelaysCount = 4;
  info.WDT.Relay = 2;
  // The 4 comes from the board's description and the 6 is the relay asked for, the last argument.
  EXPECT_EQ(OpFailureText(TOpStatus::NoSuchRelay, info, "", 6),
            "the board has 4 relays; there is no relay 6");
  EXPECT_EQ(OpFailureText(TOpStatus::WatchdogRelay, info, "", 2),
            "relay 2 is driven by the armed watchdog and is left alone");
  // The answer is cut to its first 80 characters with an ellipsis, so a long one cannot flood the
  // topic. The escape byte at the end of the 201 falls to the cut.
  EXPECT_EQ(OpFailureText(TOpStatus::Malformed, info, std::string(200, 'Z') + "\x1b", 1),
            "the board sent a malformed answer (" + std::string(80, 'Z') + "…)");
  EXPECT_EQ(OpFailureText(TOpStatus::NoAnswer, info, "", 1), "the board did not answer");
}

// A list of checks reported in turn: when the restarts stop, what is told once, and that only
// the last failing check's pass resumes them.
TEST(KeeperRules, ChecksStopTheRestartsAfterTheirRetriesAndResumeWhenAllPass) {
  struct TStep {
    size_t Index;
    bool Passed;
    TCheckStep Expected;
  };
  // The retries count failures in a row, for each check by itself. With 3, two failures and a pass
  // start the count again, and only the third failure after that stops the restarts. With 1 the
  // very first failure stops them, so no FirstFailure is told. With two checks and 2 retries,
  // check 0 reaches its second failure first and gives Stop, and check 1 then gives AlsoFailing.
  const struct {
    int Retries;
    size_t Checks;
    std::vector<TStep> Steps;
  } cases[] = {
      {3,
       1,
       {{0, false, TCheckStep::FirstFailure},
        {0, false, TCheckStep::None},
        {0, true, TCheckStep::PassingAgain},  // the row is broken: it starts again
        {0, false, TCheckStep::FirstFailure},
        {0, false, TCheckStep::None},
        {0, false, TCheckStep::Stop},
        {0, false, TCheckStep::None},  // told once
        {0, true, TCheckStep::Resume},
        {0, true, TCheckStep::None}}},
      {1, 1, {{0, false, TCheckStep::Stop}, {0, true, TCheckStep::Resume}}},
      {2,
       2,
       {{0, false, TCheckStep::FirstFailure},
        {1, false, TCheckStep::FirstFailure},
        {0, false, TCheckStep::Stop},
        {1, false, TCheckStep::AlsoFailing},
        {0, true, TCheckStep::PassingAgain},  // check 1 still fails
        {1, true, TCheckStep::Resume}}},
  };
  for (const auto& c : cases) {
    // One count of failures for each check, owned by the caller and carried by StepChecks from one
    // report to the next.
    std::vector<int> failures(c.Checks, 0);
    bool stopped = false;
    int n = 0;
    for (const TStep& step : c.Steps) {
      const TCheckStep got = StepChecks(failures, step.Index, step.Passed, c.Retries, stopped);
      EXPECT_EQ(got, step.Expected) << "retries " << c.Retries << ", step " << n++;
      // The caller keeps this flag by the verdicts. The following steps depend on it: without it a
      // further failure would be told as Stop again, and the pass that ends the stop could not be
      // told as Resume.
      if (got == TCheckStep::Stop) stopped = true;
      if (got == TCheckStep::Resume) stopped = false;
    }
  }
}

TEST(KeeperRules, TheStatusLineSaysWhatMattersMost) {
  TWatchdogSettings w;
  w.Period = 60;
  w.Relay = 2;
  // Each case starts from a fresh state that is armed, with the line up and feeding, and changes
  // only what it is about, so the cases do not affect one another.
  const auto state = [&](auto change) {
    // Filled by position: the settings, four flags, four texts. A field added in between needs a
    // change here and in the test of SessionHealthy.
    TKeeperState s{w, false, true, true, false, "", "", "", ""};
    change(s);
    return KeeperStatus(s);
  };
  EXPECT_EQ(state([](TKeeperState&) {}), "armed, feeding every 300 ms");
  EXPECT_EQ(state([](TKeeperState& s) { s.Armed = false; }),
            "arming: waiting for the board to confirm (period 60 s, relay 2, resets the computer)");
  EXPECT_EQ(state([](TKeeperState& s) { s.RestartsFailing = true; }),
            "armed, but the board does not confirm the restarts");
  // The state still says armed here, yet the line says "arming": a drift reported by the board
  // counts for more than what was last confirmed.
  EXPECT_EQ(state([](TKeeperState& s) { s.Drift = "disarmed"; }),
            "arming: the board reported its watchdog disarmed; arming again (period 60 s, relay "
            "2, resets the computer)");
  // A check that stops the restarts outweighs the line and the drift; the stop outweighs all.
  EXPECT_EQ(state([](TKeeperState& s) {
              s.StoppedBy = "ping -c1 gw";
              s.LineUp = false;
              s.Drift = "disarmed";
            }),
            "check 'ping -c1 gw' failing: not feeding; the board acts within 60 s; it reported its "
            "watchdog disarmed, arming it again");
  EXPECT_EQ(state([](TKeeperState& s) { s.LineUp = false; }), "line gone, reopening");
  // A stop from before the restart of dovrixd says so; how the previous run ended follows all.
  EXPECT_EQ(state([](TKeeperState& s) {
              s.StoppedBy = "false";
              s.StoppedBefore = "2027-01-03 06:55";
              s.Previous =
                  "the previous run ended without a stop at 2027-01-02 23:10 (a hang, a "
                  "power loss or the board)";
            }),
            "not restarting: check 'false' failed before the restart of dovrixd at 2027-01-03 "
            "06:55; the board acts within 60 s; the previous run ended without a stop at "
            "2027-01-02 23:10 (a hang, a power loss or the board)");
  // Stopping hides the failing check, but the lost line is still told after it.
  EXPECT_EQ(state([](TKeeperState& s) {
              s.Stopping = true;
              s.StoppedBy = "x";
              s.LineUp = false;
            }),
            "disarming the watchdog; line gone, reopening");
}

// The service manager hears "alive" while the session polls and, where it should feed, feeds.
TEST(KeeperRules, TheSessionIsHealthyWhilePollingAndFeedingWhereItShould) {
  using namespace std::chrono_literals;
  // The state that should feed: armed, line up, nothing stopping it. Each case below changes it in
  // one way.
  const TKeeperState fed{{}, false, true, true, false, "", "", "", ""};
  // The second argument is how long ago the last poll was, the third whether the restarts go
  // through. One second is soon enough and six are too many, so the limit lies between them.
  EXPECT_TRUE(SessionHealthy(fed, 1s, true));
  EXPECT_FALSE(SessionHealthy(fed, 1s, false)) << "armed, line up, yet no restarts";
  EXPECT_FALSE(SessionHealthy(fed, 6s, true)) << "no poll for too long";
  // The plus turns each lambda into a plain function pointer. Lambdas have a type each, and a
  // braced list to loop over needs one common type.
  for (auto change :
       {+[](TKeeperState& s) { s.StoppedBy = "c"; }, +[](TKeeperState& s) { s.Stopping = true; },
        +[](TKeeperState& s) { s.LineUp = false; }, +[](TKeeperState& s) { s.Armed = false; }}) {
    TKeeperState s = fed;
    change(s);
    // Healthy without restarts, because in each of these states none are due. Were it not, the
    // service manager would restart dovrixd just because a check fails or the line is gone.
    EXPECT_TRUE(SessionHealthy(s, 1s, false)) << KeeperStatus(s);
    // Polling is asked for in these states too, so a session that hangs is still found.
    EXPECT_FALSE(SessionHealthy(s, 6s, false)) << KeeperStatus(s);
  }
}

// A client's frame keeps the watchdog's relay as last read; unknown or stopping: not sent.
TEST(KeeperRules, AClientsFrameNeverMovesTheWatchdogsRelay) {
  // Relay 2, at index 1, was last read as on.
  const TRelayStates read{false, true, false, false, false, false, false, false};
  // One byte for each relay, the first for relay 1. This frame would switch relay 2 off.
  std::vector<uint8_t> frame{1, 0, 1, 1};
  // True means the frame may be sent, possibly changed: its second byte goes from 0 to 1, the
  // state read, and the others stay as the client set them.
  EXPECT_TRUE(GuardWatchdogRelay(frame, 2, read, false));
  EXPECT_EQ(frame, (std::vector<uint8_t>{1, 1, 1, 1}));
  frame = {0, 0, 0, 0};
  // Relay 6 has no byte in a frame of four, so the frame cannot move it and the unknown states do
  // not matter.
  EXPECT_TRUE(GuardWatchdogRelay(frame, 6, std::nullopt, false)) << "beyond the frame";
  EXPECT_EQ(frame, (std::vector<uint8_t>{0, 0, 0, 0}));
  // Without a state read there is nothing to put in the relay's place, and either value could
  // switch it, so the frame is held back.
  EXPECT_FALSE(GuardWatchdogRelay(frame, 2, std::nullopt, false)) << "its state is not known";
  // Refused even though the states are known.
  EXPECT_FALSE(GuardWatchdogRelay(frame, 2, read, true)) << "stopping";
}

// No client arms or disarms the watchdog; while a check keeps the restarts stopped, no client
// restarts its count either, by a restart or by an arming with a period.
TEST(KeeperRules, NoClientFeedsTheBoardWhileACheckStopsTheRestarts) {
  using enum TClientWatchdog;
  struct Case {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> data;
    TClientWatchdog running, stopped;  // the verdict with the restarts going, and stopped
  };
  // An arming carries two bytes of period and then the relay. A disarming is the same command with
  // a period of zero; it starts no count, so its verdict stays Arming while a check stops the
  // restarts. Data too short to show a zero period is treated as an arming that might start the
  // count and is held.
  const Case cases[] = {
      {"a restart", cmdResetWDT, {}, Pass, HeldByCheck},
      {"an arming", cmdSetWDTPCReset, {0x00, 0x3C, 2}, Arming, HeldByCheck},
      {"an arming to cut the load", cmdSetWDTLoadOff, {0x01, 0x00, 2}, Arming, HeldByCheck},
      {"a disarming", cmdSetWDTPCReset, {0, 0, 2}, Arming, Arming},
      {"an arming without its period", cmdSetWDTLoadOff, {0x05}, Arming, HeldByCheck},
      {"a description", cmdGetInfo, {}, Pass, Pass},
      {"relay states", cmdSetRelays, {1, 0, 1, 0}, Pass, Pass},
  };
  for (const Case& c : cases) {
    // The last argument says whether a check stops the restarts at present; each row is judged
    // both ways.
    EXPECT_EQ(JudgeClientWatchdog(c.cmd, c.data, false), c.running) << c.what;
    EXPECT_EQ(JudgeClientWatchdog(c.cmd, c.data, true), c.stopped) << c.what << ", stopped";
  }
}

// A shared line passes on only the board's commands, each with data of a size it carries.
TEST(KeeperRules, OnlyTheBoardsCommandsWithTheirDataPassAClientsLine) {
  using enum TClientCommand;
  struct Case {
    const char* what;
    uint8_t cmd;
    std::vector<uint8_t> data;
    TClientCommand verdict;
  };
  // The longest write allowed: one byte for the channel and then MaxChannelWrite bytes of data.
  // The channel byte is 0x41 here like the rest and is accepted, so the rows refuse channel 0 but
  // set no upper limit.
  const std::vector<uint8_t> write(1 + MaxChannelWrite, 0x41);
  std::vector<uint8_t> tooLong = write;
  tooLong.push_back(0x41);
  std::vector<uint8_t> writeOnChannel0 = write;
  // The length stays at the limit, so only the channel can be the reason for the refusal.
  writeOnChannel0[0] = 0;
  // Relay states go in frames of 4, 6 or 8 bytes and no other size. The channel commands need a
  // channel other than 0, and a rate is an index into a list that ends at 7, so 8 is refused. A
  // command that is not the board's is Unknown with or without data, which keeps it apart from a
  // known command with data of the wrong size.
  const Case cases[] = {
      {"a description", cmdGetInfo, {}, Known},
      {"a description with data", cmdGetInfo, {0}, WrongData},
      {"relays read", cmdGetRelays, {}, Known},
      {"inputs read", cmdGetInputs, {}, Known},
      {"inputs read with data", cmdGetInputs, {1}, WrongData},
      {"4 relay states", cmdSetRelays, {1, 0, 1, 0}, Known},
      {"6 relay states", cmdSetRelays, {1, 0, 1, 0, 0, 0}, Known},
      {"8 relay states", cmdSetRelays, {1, 0, 1, 0, 0, 0, 0, 1}, Known},
      {"no relay states", cmdSetRelays, {}, WrongData},
      {"2 relay states", cmdSetRelays, {1, 0}, WrongData},
      {"5 relay states", cmdSetRelays, {1, 0, 1, 0, 1}, WrongData},
      {"7 relay states", cmdSetRelays, {1, 0, 1, 0, 1, 0, 1}, WrongData},
      {"9 relay states", cmdSetRelays, {1, 0, 1, 0, 1, 0, 1, 0, 1}, WrongData},
      {"a restart", cmdResetWDT, {}, Known},
      {"a restart with data", cmdResetWDT, {0}, WrongData},
      {"an arming", cmdSetWDTPCReset, {0x00, 0x3C, 2}, Known},
      {"an arming to cut the load", cmdSetWDTLoadOff, {0x00, 0x3C, 2}, Known},
      {"an arming without its relay", cmdSetWDTLoadOff, {0x00, 0x3C}, WrongData},
      {"an arming with a byte too many", cmdSetWDTPCReset, {0x00, 0x3C, 2, 0}, WrongData},
      {"the clock read", cmdGetDateTime, {}, Known},
      {"the clock set", cmdSetDateTime, {15, 3, 25, 12, 34, 56}, Known},
      {"the clock set without seconds", cmdSetDateTime, {15, 3, 25, 12, 34}, WrongData},
      {"a channel read", cmdCOMRead, {1}, Known},
      {"a channel read and cleared", cmdCOMReadClear, {2}, Known},
      {"a channel cleared", cmdCOMClear, {1}, Known},
      {"a read of channel 0", cmdCOMRead, {0}, WrongData},
      {"a channel read without its number", cmdCOMReadClear, {}, WrongData},
      {"a channel cleared with data", cmdCOMClear, {1, 0}, WrongData},
      {"a channel write", cmdCOMWrite, {1, 0x41, 0x42}, Known},
      {"the longest channel write", cmdCOMWrite, write, Known},
      {"a channel write one byte too long", cmdCOMWrite, tooLong, WrongData},
      {"a write to channel 0", cmdCOMWrite, writeOnChannel0, WrongData},
      {"a channel write without its number", cmdCOMWrite, {}, WrongData},
      {"a channel set to 9600 baud", cmdCOMSetRate, {2, 3}, Known},
      {"a channel set to 115200 baud", cmdCOMSetRate, {1, 7}, Known},
      {"a rate index past the list", cmdCOMSetRate, {1, 8}, WrongData},
      {"a rate without its index", cmdCOMSetRate, {1}, WrongData},
      {"command 0", 0, {}, Unknown},
      {"command 5", 5, {}, Unknown},
      {"command 93", 0x5D, {}, Unknown},
      {"command 99", 99, {}, Unknown},
      {"command 151", 151, {1}, Unknown},
      {"command 157", 157, {1}, Unknown},
      {"command 255", 0xFF, {0x00}, Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeClientCommand(c.cmd, c.data), c.verdict) << c.what;
}

}  // namespace
