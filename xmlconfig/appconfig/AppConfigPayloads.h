/*
 * Declares the stored schema of the options document: one payload type per element, each listing
 * its attributes as a name, an XmlAttrType and a default text. The generic, server and share
 * elements carry the attributes that the getters of AppConfigOptions.h read, and connect_link and
 * connect_limit carry those of the connect sections. The defaults here are separate from the
 * getters' `missing` values, which apply only when a whole section is absent: server_port defaults
 * to 8088 here but is 0 when the server section is missing.
 */
#pragma once

#include "xmlconfig/framework/XmlPayload.h"

// clang-format off
XMLCONFIG_PAYLOAD(AppConfigGenericPayload, u"__app_config_generic", CXmlPayload, u"generic",
                  {u"minimize", XmlAttrType::Int, u"1"},
                  {u"start_trance", XmlAttrType::Int, u"1"},
                  {u"add_velk", XmlAttrType::Int, u"1"},
                  {u"write_single_log", XmlAttrType::Int, u"1"},
                  {u"need_login", XmlAttrType::Int, u"1"},
                  {u"zip_buf", XmlAttrType::Int, u"0"},
                  {u"start_service", XmlAttrType::Int, u"1"},
                  {u"use_udp", XmlAttrType::Int, u"1"},
                  {u"auto_update", XmlAttrType::Int, u"1"},
                  {u"update_split_date", XmlAttrType::Number, u"5"});
// local_site_name and listen_address hold text defaults; the options header reads listen_address
// and local_site_name as Text, compared exactly.
XMLCONFIG_PAYLOAD(AppConfigServerPayload, u"__app_config_server", CXmlPayload, u"server",
                  {u"server_port", XmlAttrType::Number, u"8088"},
                  {u"conn_per_server", XmlAttrType::Number, u"3"},
                  {u"max_server_task", XmlAttrType::Number, u"3"},
                  {u"local_site_name", XmlAttrType::String, u"共享的站点"},
                  {u"udp_port", XmlAttrType::Number, u"9000"},
                  {u"default_user", XmlAttrType::Int, u"0"},
                  {u"listen_address", XmlAttrType::String, u"localhost"},
                  {u"auto_update_udp", XmlAttrType::Int, u"1"});
XMLCONFIG_PAYLOAD(AppConfigSharePayload, u"__app_config_share", CXmlPayload, u"share",
                  {u"download_dir", XmlAttrType::String, u"c:\\download\\"},
                  {u"upload_dir", XmlAttrType::String, u"c:\\upload\\"});
// name and full_path have nullptr in place of a default text, unlike the attributes of the
// sections above.
XMLCONFIG_PAYLOAD(AppConfigShareDirPayload, u"__app_config_share_dir", CXmlPayload, u"share_dir",
                  {u"name", XmlAttrType::String, nullptr},
                  {u"full_path", XmlAttrType::String, nullptr});
XMLCONFIG_PAYLOAD(AppConfigUserPayload, u"__app_config_user", CXmlPayload, u"user");
// pwd is the only attribute of Secret type in the schema; besides it, user is a string and the
// rest are Int flags that default to 0.
XMLCONFIG_PAYLOAD(AppConfigUserDetailPayload, u"__app_config_user_detail", CXmlPayload, u"user_detail",
                  {u"user", XmlAttrType::String, nullptr},
                  {u"pwd", XmlAttrType::Secret, nullptr},
                  {u"seek", XmlAttrType::Int, u"0"},
                  {u"download", XmlAttrType::Int, u"0"},
                  {u"recurse", XmlAttrType::Int, u"0"},
                  {u"upload", XmlAttrType::Int, u"0"},
                  {u"disable", XmlAttrType::Int, u"0"});
XMLCONFIG_PAYLOAD(AppConfigConnPayload, u"__app_config_conn", CXmlPayload, u"connect");
// Each of link, data and retry defaults to 5, while the options getters give 0 for them when
// connect_link is absent.
XMLCONFIG_PAYLOAD(AppConfigConnLinkPayload, u"__app_config_conn_link", CXmlPayload, u"connect_link",
                  {u"link", XmlAttrType::Int, u"5"},
                  {u"data", XmlAttrType::Int, u"5"},
                  {u"retry", XmlAttrType::Int, u"5"});
XMLCONFIG_PAYLOAD(AppConfigConnLimitPayload, u"__app_config_conn_limit", CXmlPayload, u"connect_limit",
                  {u"max_mission", XmlAttrType::Int, u"1"},
                  {u"max_retry", XmlAttrType::Int, u"10"},
                  {u"network_type", XmlAttrType::Int, u"0"},
                  {u"trance_limit", XmlAttrType::Int, u"128"},
                  {u"thread_priority", XmlAttrType::Int, u"0"},
                  {u"thread_count", XmlAttrType::Int, u"2"});
// clang-format on
