// A small GSM modem for the tests: the far end of a pseudo-terminal linked at the
// terminal root's "/dev/mux1", answering the AT commands of a USSD request from
// the modem's side. Every command it receives is appended, as received (with
// its CR), one a line, to the modem's log ".host/modem.log".
//
// The SIM message store starts empty; after AT+CUSD the answer (a hex SMS-DELIVER
// PDU) is stored once the store has been asked for its count answerAfterPolls
// times (never when answerPdu is empty).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal_root.h"

class ModemPeer {
public:
    std::string answerPdu;
    int answerAfterPolls = 2;
    std::string errorFor;  // commands starting with this get ERROR
    std::string silentFor; // commands starting with this get no answer at all

    // Makes the pty and its link; false when it cannot.
    bool start() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        const char* slavePath = ptsname(master);
        if (!slavePath) return false;
        // Held open so the line never hangs up between the program's opens.
        slave = open(slavePath, O_RDWR | O_NOCTTY);
        std::string link = OsMapPath(std::string("/dev/mux1"));
        unlink(link.c_str());
        if (slave < 0 || symlink(slavePath, link.c_str()) != 0) return false;
        logPath = std::string(OsTerminalRoot()) + "/.host/modem.log";
        worker = std::thread([this] { run(); });
        return true;
    }

    ~ModemPeer() {
        stop = true;
        if (worker.joinable()) worker.join();
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }

    // The commands received so far.
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
    int count(const std::string& command) {
        int n = 0;
        for (auto& c : commands()) n += c == command;
        return n;
    }

private:
    void run() {
        std::string pending;
        while (!stop) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) continue;
            pending.append(buf, (size_t)n);
            size_t cr;
            while ((cr = pending.find('\r')) != std::string::npos) {
                std::string command = pending.substr(0, cr + 1);
                pending.erase(0, cr + 1);
                answer(command);
            }
        }
    }

    void send(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t w = write(master, s.data() + done, s.size() - done);
            if (w <= 0) return;
            done += (size_t)w;
        }
    }

    void answer(const std::string& command) {
        {
            std::lock_guard<std::mutex> g(lock);
            received.push_back(command);
        }
        if (FILE* f = fopen(logPath.c_str(), "a")) {
            fprintf(f, "%s\n", command.c_str());
            fclose(f);
        }
        auto startsWith = [&](const std::string& p) { return !p.empty() && command.compare(0, p.size(), p) == 0; };
        if (startsWith(silentFor)) return;
        if (startsWith(errorFor)) return send("\r\nERROR\r\n");
        if (startsWith("AT+CPMS=")) {
            if (requested && !answerPdu.empty() && stored.empty() && ++polls >= answerAfterPolls)
                stored.push_back(answerPdu);
            char line[96];
            int n = (int)stored.size();
            snprintf(line, sizeof line, "\r\n+CPMS: %d,30,%d,30,%d,30\r\n\r\nOK\r\n", n, n, n);
            return send(line);
        }
        if (startsWith("AT+CMGD=")) {
            stored.clear();
            return send("\r\nOK\r\n");
        }
        if (startsWith("AT+CUSD=")) {
            requested = true;
            polls = 0;
            return send("\r\nOK\r\n");
        }
        if (startsWith("AT+CMGL=")) {
            std::string out;
            for (size_t i = 0; i < stored.size(); i++) {
                const std::string& pdu = stored[i];
                int smsc = (int)strtol(pdu.substr(0, 2).c_str(), nullptr, 16);
                char head[64];
                snprintf(head, sizeof head, "\r\n+CMGL: %zu,0,,%zu\r\n", i + 1, pdu.size() / 2 - 1 - smsc);
                out += head + pdu + "\r\n";
            }
            return send(out + "\r\nOK\r\n");
        }
        if (startsWith("AT+CMGF=") || startsWith("AT^CURC=") || startsWith("AT+CSCS=")) return send("\r\nOK\r\n");
        send("\r\nERROR\r\n");
    }

    int master = -1, slave = -1;
    std::string logPath;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::string> received;
    std::vector<std::string> stored;
    bool requested = false;
    int polls = 0;
};
