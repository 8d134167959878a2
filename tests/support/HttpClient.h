#pragma once

#include <string>

// One HTTP/1.0 exchange with a server on 127.0.0.1: sends the raw request,
// returns everything the server sent until it closed (or `seconds` passed).
// source: the loopback address to connect from (127.0.0.1 by default).
std::string httpExchange(int port, const std::string& request, int seconds = 30, const char* source = nullptr);
// GET with a Host header naming the port, plus extra header lines (each
// ending in CR LF).
std::string httpGet(int port, const std::string& uri, const std::string& headers = "");
// POST of a form body (application/x-www-form-urlencoded).
std::string httpPost(int port, const std::string& uri, const std::string& body);

// The parts of a response.
std::string httpStatusLine(const std::string& response);
std::string httpBody(const std::string& response);
