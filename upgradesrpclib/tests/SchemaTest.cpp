#include "nanopb.pb.h"
#include "rpc.pb.h"
#include "upgradesrpc.pb.h"

#include "ProtocDecode.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

namespace {

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char text[4];
    for (unsigned char c : bytes) {
        std::snprintf(text, sizeof text, "%02X ", c);
        out += text;
    }
    return out;
}

const char* LabelName(const FieldDescriptor* field)
{
    switch (field->label()) {
    case FieldDescriptor::LABEL_REQUIRED:
        return "required";
    case FieldDescriptor::LABEL_REPEATED:
        return "repeated";
    default:
        return "optional";
    }
}

std::string DescribeFields(const Descriptor* message)
{
    std::string text;
    for (int i = 0; i < message->field_count(); ++i) {
        const FieldDescriptor* field = message->field(i);
        std::string type = field->type_name();
        if (field->message_type())
            type = field->message_type()->full_name();
        else if (field->enum_type())
            type = field->enum_type()->full_name();
        text += (i ? "; " : "") + std::to_string(field->number()) + " " + LabelName(field) + " " + type + " "
            + field->name();
    }
    return text;
}

std::string DescribeValues(const EnumDescriptor* e)
{
    std::string text;
    for (int i = 0; i < e->value_count(); ++i)
        text += (i ? ", " : "") + e->value(i)->name() + " " + std::to_string(e->value(i)->number());
    return text;
}

const FileDescriptor* File(const char* name)
{
    return DescriptorPool::generated_pool()->FindFileByName(name);
}

} // namespace

TEST(SchemaFiles, RegisteredUnderTheirNamesWithTheImportChain)
{
    const FileDescriptor* update = File("qv734_upgradesRPC.proto");
    const FileDescriptor* rpc = File("rpc.proto");
    const FileDescriptor* nanopb = File("nanopb.proto");
    ASSERT_NE(update, nullptr);
    ASSERT_NE(rpc, nullptr);
    ASSERT_NE(nanopb, nullptr);
    EXPECT_EQ(update->package(), "lumorarpc");
    EXPECT_EQ(rpc->package(), "lum");
    ASSERT_EQ(update->dependency_count(), 1);
    EXPECT_EQ(update->dependency(0), rpc);
    ASSERT_EQ(rpc->dependency_count(), 1);
    EXPECT_EQ(rpc->dependency(0), nanopb);
    EXPECT_EQ(update->syntax(), FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(rpc->syntax(), FileDescriptor::SYNTAX_PROTO2);
    // The generated classes use the very descriptors of the pool.
    EXPECT_EQ(lumorarpc::pbRequest::descriptor()->file(), update);
    EXPECT_EQ(lum::pbIFCommand::descriptor()->file(), rpc);
}

// A schema that leaves its syntax to protoc's default draws a warning in
// every build; the declared one must read as before.
TEST(SchemaFiles, ProtocReadsEachSchemaWithoutAWarning)
{
    for (const char* file : {"nanopb.proto", "rpc.proto", "qv734_upgradesRPC.proto"}) {
        const std::string command = std::string(QV_PROTOC_PATH) + " -I " + QV_PROTO_DIR
            + " --descriptor_set_out=/dev/null " + file + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string said;
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            said.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
        EXPECT_EQ(said, "") << file;
    }
}

TEST(SchemaFiles, DeclarationOrder)
{
    const std::vector<std::string> rpcMessages = {"pbVersionsRequest", "pbIFCommand", "pbCommands", "pbDataResponse",
        "pbCommandResults", "pbError", "pbPubKeyResponse", "pbFileRequest", "pbUpdateFiles", "pbVersionsResponse",
        "pbServiceListRequest", "pbServiceResponse", "pbServiceListResponse", "pbServiceRequest", "pbUIRespKeyVal",
        "pbUIResponse", "pbUIAction", "pbKW2KData", "pbRTVData", "pbStartExchange", "pbWebSocketToken", "pbRequest",
        "pbResponse"};
    const std::vector<std::string> rpcEnums = {"FileType", "PCUpgradeType", "pbDistanceUnit", "pbTemperatureUnit"};
    const std::vector<std::string> updateMessages = {"pbAppInfo", "pbUpdateRequest", "pbUpdateResponse", "pbRequest",
        "pbResponse"};
    auto messages = [](const FileDescriptor* file) {
        std::vector<std::string> names;
        for (int i = 0; i < file->message_type_count(); ++i)
            names.push_back(file->message_type(i)->name());
        return names;
    };
    std::vector<std::string> enums;
    for (int i = 0; i < File("rpc.proto")->enum_type_count(); ++i)
        enums.push_back(File("rpc.proto")->enum_type(i)->name());
    EXPECT_EQ(messages(File("rpc.proto")), rpcMessages);
    EXPECT_EQ(enums, rpcEnums);
    EXPECT_EQ(messages(File("qv734_upgradesRPC.proto")), updateMessages);
    EXPECT_EQ(File("qv734_upgradesRPC.proto")->enum_type_count(), 0);
}

TEST(SchemaFiles, FieldNumbersLabelsTypesAndNames)
{
    const std::map<std::string, std::string> tables = {
        {"lum.pbVersionsRequest", "1 optional int32 cbversion; 2 optional int32 packVersion; 3 optional int32 maversion"},
        {"lum.pbIFCommand", "1 optional int32 channel; 2 optional bytes data"},
        {"lum.pbCommands", "1 repeated lum.pbIFCommand ifcommands"},
        {"lum.pbDataResponse", "1 optional bytes data"},
        {"lum.pbCommandResults", "1 repeated lum.pbDataResponse ifresponse"},
        {"lum.pbError", "1 optional string msg"},
        {"lum.pbPubKeyResponse", "1 optional bytes pubkey; 2 optional bytes sig"},
        {"lum.pbFileRequest", "1 required lum.FileType type; 2 optional bytes key; 3 optional string name; "
                              "4 optional lum.PCUpgradeType pcUpgradeType"},
        {"lum.pbUpdateFiles", "1 repeated lum.pbFileRequest files"},
        {"lum.pbVersionsResponse",
            "1 required int32 cbVersion; 2 required bool cbUpdate; 3 required int32 packVersion; 4 required bool "
            "packUpdate; 5 required int32 MAVersion; 6 required bool maUpdate; 7 required int32 CFVersion; 8 required "
            "bool cfUpdate; 9 required int32 BLVersion; 10 required bool blUpdate; 11 optional string PCAppVersion; 12 "
            "optional string PCAppUpdateURL; 13 optional bool pcAppUpdateAvailable; 14 optional string PCDpVersion; 15 "
            "optional bool pcDpUpdateAvailable"},
        {"lum.pbServiceListRequest",
            "1 optional string series; 2 optional int32 model; 3 optional int32 controller; 4 optional int32 UTCOffset; "
            "5 optional lum.pbDistanceUnit distanceUnit; 6 optional lum.pbTemperatureUnit temperatureUnit; 7 optional "
            "int32 language"},
        {"lum.pbServiceResponse", "1 optional int32 requestid; 2 optional string name; 3 optional string description; "
                                  "4 optional string groupname"},
        {"lum.pbServiceListResponse", "1 repeated lum.pbServiceResponse serviceresponse"},
        {"lum.pbServiceRequest", "1 optional int32 requestid; 2 optional string vin"},
        {"lum.pbUIRespKeyVal", "1 required int32 keyid; 2 required string val"},
        {"lum.pbUIResponse", "1 required int32 id; 2 repeated lum.pbUIRespKeyVal keyval"},
        {"lum.pbUIAction", "1 required lum.pbUIAction.UIType type; 2 required bool modal; 3 optional string text"},
        {"lum.pbKW2KData", "1 repeated bytes data"},
        {"lum.pbRTVData", "1 repeated int32 id; 2 optional int32 interval; 3 repeated int32 guiid"},
        {"lum.pbStartExchange", "1 optional int32 info"},
        {"lum.pbWebSocketToken", "1 optional bytes token"},
        {"lum.pbRequest",
            "1 required lum.pbRequest.Type type; 2 optional lum.pbVersionsRequest versions; 3 optional "
            "lum.pbCommandResults commandResults; 4 optional lum.pbFileRequest fileRequest; 6 optional "
            "lum.pbServiceListRequest serviceListRequest; 7 optional lum.pbServiceRequest serviceRequest; 8 optional "
            "lum.pbKW2KData kw2kdata; 9 optional lum.pbUIResponse uiresponse; 10 optional lum.pbStartExchange "
            "startExchange; 11 optional string xUserAgent"},
        {"lum.pbResponse",
            "1 required lum.pbResponse.Type type; 2 optional lum.pbError error; 3 optional lum.pbCommands commands; 4 "
            "optional lum.pbPubKeyResponse pubkey; 5 optional lum.pbVersionsResponse versions; 6 optional "
            "lum.pbUpdateFiles updateFiles; 8 optional lum.pbServiceListResponse servicelistreponse; 9 optional "
            "lum.pbKW2KData kw2kdata; 10 optional lum.pbUIAction uiaction; 11 optional int32 sleeptime; 12 optional "
            "bool hasnextstep; 13 optional int32 startcontroller; 14 optional lum.pbRTVData rtvdata; 15 optional "
            "lum.pbWebSocketToken websocketToken"},
        {"lumorarpc.pbAppInfo", "1 optional string version; 2 optional string os; 3 optional string osdescription; 4 "
                                "optional string lang"},
        {"lumorarpc.pbUpdateRequest", "1 optional lumorarpc.pbAppInfo appInfo; 2 optional bytes sn; 3 optional bool "
                                      "old; 4 optional string ip; 5 optional bool cbcorrupt"},
        {"lumorarpc.pbUpdateResponse", "1 optional string latestVersion; 2 optional string updateURL; 3 optional bool "
                                       "updateAvailable; 4 optional string updateHtml; 5 optional bool fwUpdateAvailable"},
        {"lumorarpc.pbRequest",
            "1 required lumorarpc.pbRequest.RequestType type; 2 optional lumorarpc.pbUpdateRequest updaterq; 3 optional "
            "bytes data; 4 optional lum.pbCommandResults results; 5 optional lumorarpc.pbAppInfo appInfo"},
        {"lumorarpc.pbResponse",
            "1 required lumorarpc.pbResponse.ResponseType type; 2 optional bytes data; 3 optional "
            "lumorarpc.pbUpdateResponse updateResponse; 4 optional string error; 5 repeated lum.pbIFCommand ifcommands; "
            "7 optional string displayHtml; 8 optional int32 sleeptime"},
    };
    int messages = 0;
    for (const char* file : {"rpc.proto", "qv734_upgradesRPC.proto"})
        messages += File(file)->message_type_count();
    EXPECT_EQ(static_cast<size_t>(messages), tables.size());
    for (const auto& table : tables) {
        const Descriptor* message = DescriptorPool::generated_pool()->FindMessageTypeByName(table.first);
        ASSERT_NE(message, nullptr) << table.first;
        EXPECT_EQ(DescribeFields(message), table.second) << table.first;
        for (int i = 0; i < message->field_count(); ++i) {
            EXPECT_FALSE(message->field(i)->has_default_value()) << message->field(i)->full_name();
            EXPECT_FALSE(message->field(i)->is_packed()) << message->field(i)->full_name();
        }
    }
}

TEST(SchemaFiles, EnumValueNamesAndNumbers)
{
    const std::map<std::string, std::string> tables = {
        {"lum.pbUIAction.UIType", "Dialog 0, HTML 1, label 2"},
        {"lum.pbRequest.Type", "Versions 1, CommandResults 2, GetPubKey 3, GetFile 4, GetUpdateFiles 5, PutFile 6, "
                               "GetServiceList 8, StartService 9, KW2KData 10, UIResponse 11, StartExchange 12, "
                               "GetWebSocketToken 13"},
        {"lum.pbResponse.Type", "Error 1, Ack 2, Commands 3, PubkeyResponse 4, VersionsResponse 5, UpdateFiles 6, "
                                "ServiceList 8, KW2KData 9, UIACtion 10, Sleep 11, ExchangeReady 12, WebSocketToken 13"},
        {"lum.FileType", "Bootloader 1, MainFW 2, CryptoFAT 3, Codeblock 4, Datapack 5, PCInstaller 6, PCDatapack 7, "
                         "Other 8"},
        {"lum.PCUpgradeType", "LocalData 0, XModemFWUpgrade 1, FileChannelFWUpgrade 2, FileChannelDPExtract 3"},
        {"lum.pbDistanceUnit", "EDistMiles 0, EDistKm 1"},
        {"lum.pbTemperatureUnit", "ETemperatureCelsius 0, ETemperatureFahrenheit 1"},
        {"lumorarpc.pbRequest.RequestType", "EUpdate 0, EResponses 1, EFWUpdate 4, EFWWritten 5, EPackWritten 6, "
                                            "EFileWritten 7"},
        {"lumorarpc.pbResponse.ResponseType", "EAck 0, EError 1, EUpdateResponse 2, ECommands 3, EDisplayHtml 6"},
    };
    for (const auto& table : tables) {
        const EnumDescriptor* e = DescriptorPool::generated_pool()->FindEnumTypeByName(table.first);
        ASSERT_NE(e, nullptr) << table.first;
        EXPECT_EQ(DescribeValues(e), table.second) << table.first;
    }
}

TEST(SchemaFiles, AbsentEnumsReadAsTheirFirstValue)
{
    EXPECT_EQ(lum::pbRequest().type(), lum::pbRequest::Versions);
    EXPECT_EQ(lum::pbResponse().type(), lum::pbResponse::Error);
    EXPECT_EQ(lum::pbFileRequest().type(), lum::Bootloader);
    EXPECT_EQ(lum::pbUIAction().type(), lum::pbUIAction::Dialog);
    EXPECT_EQ(lumorarpc::pbRequest().type(), lumorarpc::pbRequest::EUpdate);
    EXPECT_EQ(lumorarpc::pbResponse().type(), lumorarpc::pbResponse::EAck);
}

TEST(SchemaFiles, TokenMaxSizeOptionReadsBack)
{
    const FieldDescriptor* token = lum::pbWebSocketToken::descriptor()->FindFieldByName("token");
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(token->options().HasExtension(nanopb));
    EXPECT_EQ(token->options().GetExtension(nanopb).max_size(), 64);
    // Not enforced: a longer token goes through unchanged.
    lum::pbWebSocketToken message;
    message.set_token(std::string(65, 'T'));
    lum::pbWebSocketToken back;
    ASSERT_TRUE(back.ParseFromString(message.SerializeAsString()));
    EXPECT_EQ(back.token(), std::string(65, 'T'));
}

TEST(SchemaWire, ResultElementWithoutDataStaysInPlace)
{
    lumorarpc::pbRequest request;
    request.set_type(lumorarpc::pbRequest::EResponses);
    auto* results = request.mutable_results();
    results->add_ifresponse()->set_data(Bytes({0x53, 0x05, 0x00}));
    results->add_ifresponse();
    results->add_ifresponse()->set_data("");
    const std::string wire = request.SerializePartialAsString();
    // type 1; results: element {data 53 05 00}, the empty element 0A 00, element {data empty}
    EXPECT_EQ(Hex(wire), Hex(Bytes({0x08, 0x01, 0x22, 0x0D, 0x0A, 0x05, 0x0A, 0x03, 0x53, 0x05, 0x00, 0x0A, 0x00, 0x0A,
                             0x02, 0x0A, 0x00})));
    lumorarpc::pbRequest back;
    ASSERT_TRUE(back.ParseFromString(wire));
    EXPECT_EQ(back.results().ifresponse_size(), 3);
    EXPECT_EQ(ProtocDecode("lumorarpc.pbRequest", wire),
        "type: EResponses\nresults {\n  ifresponse {\n    data: \"S\\005\\000\"\n  }\n  ifresponse {\n  }\n"
        "  ifresponse {\n    data: \"\"\n  }\n}\n");
}

TEST(SchemaWire, FirstRequestOfTheUpdateCheck)
{
    lumorarpc::pbRequest request;
    request.set_type(lumorarpc::pbRequest::EUpdate);
    auto* update = request.mutable_updaterq();
    auto* info = update->mutable_appinfo();
    info->set_version("2606.1");
    info->set_os("windows");
    update->set_sn(Bytes({0x00, 0x12, 0x00, 0x34, 0xFF, 0x00, 0x01, 0x00}));
    update->set_old(false);
    update->set_ip("192.168.1.20");
    update->set_cbcorrupt(false);
    const std::string wire = request.SerializePartialAsString();
    EXPECT_EQ(Hex(wire.substr(0, 2)), Hex(Bytes({0x08, 0x00})));
    const std::string sn = Bytes({0x12, 0x08, 0x00, 0x12, 0x00, 0x34, 0xFF, 0x00, 0x01, 0x00});
    EXPECT_NE(wire.find(sn), std::string::npos) << Hex(wire);
    EXPECT_NE(wire.find(Bytes({0x18, 0x00})), std::string::npos); // old = false, present
    EXPECT_EQ(Hex(wire.substr(wire.size() - 2)), Hex(Bytes({0x28, 0x00}))); // cbcorrupt = false, last
    EXPECT_EQ(ProtocDecode("lumorarpc.pbRequest", wire),
        "type: EUpdate\nupdaterq {\n  appInfo {\n    version: \"2606.1\"\n    os: \"windows\"\n  }\n"
        "  sn: \"\\000\\022\\0004\\377\\000\\001\\000\"\n  old: false\n  ip: \"192.168.1.20\"\n  cbcorrupt: false\n}\n");
}

TEST(SchemaWire, RequestAfterAWrittenImageHoldsOnlyItsType)
{
    lumorarpc::pbRequest request;
    request.mutable_results()->add_ifresponse();
    request.Clear();
    request.set_type(lumorarpc::pbRequest::EFWWritten);
    EXPECT_EQ(Hex(request.SerializePartialAsString()), Hex(Bytes({0x08, 0x05})));
    EXPECT_EQ(ProtocDecode("lumorarpc.pbRequest", request.SerializePartialAsString()), "type: EFWWritten\n");
}

TEST(SchemaWire, CommandDataEmptyIsPresentAbsentIsNot)
{
    lum::pbIFCommand empty;
    empty.set_data("");
    lum::pbIFCommand absent;
    EXPECT_TRUE(empty.has_data());
    EXPECT_FALSE(absent.has_data());
    EXPECT_EQ(Hex(empty.SerializeAsString()), Hex(Bytes({0x12, 0x00})));
    EXPECT_EQ(absent.SerializeAsString(), "");
}

TEST(SchemaWire, UnknownFieldsAreKeptAndWrittenBackAfterTheKnownOnes)
{
    // field 9 (varint 7) and field 20 (bytes "xy") are no fields of the reply; type follows them
    const std::string wire = Bytes({0x48, 0x07, 0xA2, 0x01, 0x02, 'x', 'y', 0x08, 0x03, 0x40, 0x64});
    lumorarpc::pbResponse response;
    ASSERT_TRUE(response.ParseFromString(wire));
    EXPECT_EQ(response.type(), lumorarpc::pbResponse::ECommands);
    EXPECT_EQ(response.sleeptime(), 100);
    EXPECT_EQ(Hex(response.SerializeAsString()),
        Hex(Bytes({0x08, 0x03, 0x40, 0x64, 0x48, 0x07, 0xA2, 0x01, 0x02, 'x', 'y'})));
}

struct ParseCase {
    const char* name;
    std::string bytes;
    bool parses;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReplyParse, RequiredTypeAndKnownEnumValues)
{
    lumorarpc::pbResponse response;
    EXPECT_EQ(response.ParseFromString(GetParam().bytes), GetParam().parses);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyParse,
    ::testing::Values(ParseCase{"EmptyBody", "", false},
        ParseCase{"AckOnly", Bytes({0x08, 0x00}), true},
        ParseCase{"UnlistedType", Bytes({0x08, 0x04}), false},
        ParseCase{"MissingTypeWithText", Bytes({0x3A, 0x01, 'x'}), false},
        ParseCase{"Truncated", Bytes({0x08, 0x02, 0x22, 0x05, 'a'}), false},
        ParseCase{"ErrorWithText", Bytes({0x08, 0x01, 0x22, 0x02, 'n', 'o'}), true}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(SchemaWire, AckReplyHoldsNothingElse)
{
    lumorarpc::pbResponse response;
    ASSERT_TRUE(response.ParseFromString(Bytes({0x08, 0x00})));
    EXPECT_TRUE(response.has_type());
    EXPECT_EQ(response.ifcommands_size(), 0);
    EXPECT_FALSE(response.has_displayhtml());
    EXPECT_FALSE(response.has_sleeptime());
    EXPECT_FALSE(response.has_updateresponse());
}

TEST(SchemaWire, RequiredFieldsReachIntoSubMessages)
{
    lum::pbResponse response;
    response.set_type(lum::pbResponse::VersionsResponse);
    auto* versions = response.mutable_versions();
    versions->set_cbversion(1);
    versions->set_cbupdate(false);
    versions->set_packversion(2);
    versions->set_packupdate(false);
    versions->set_maversion(3);
    versions->set_maupdate(false);
    versions->set_cfversion(4);
    versions->set_cfupdate(false);
    versions->set_blversion(5);
    lum::pbResponse back;
    EXPECT_FALSE(back.ParseFromString(response.SerializePartialAsString())); // blUpdate missing
    versions->set_blupdate(true);
    EXPECT_TRUE(back.ParseFromString(response.SerializePartialAsString()));
    response.clear_versions();
    EXPECT_TRUE(back.ParseFromString(response.SerializePartialAsString()));
}

TEST(SchemaWire, UnlistedEnumNumberGoesToUnknownFields)
{
    // pcUpgradeType 9 is not listed; type Datapack (5)
    const std::string wire = Bytes({0x08, 0x05, 0x20, 0x09});
    lum::pbFileRequest file;
    ASSERT_TRUE(file.ParseFromString(wire));
    EXPECT_FALSE(file.has_pcupgradetype());
    EXPECT_EQ(Hex(file.SerializeAsString()), Hex(wire));
    // a required enum with an unlisted number leaves the message incomplete
    EXPECT_FALSE(file.ParseFromString(Bytes({0x08, 0x09})));
}
