@echo off
rem Starts a simulated printer on 127.0.0.1:5100 in a window of its own, then
rem Corvane. In Corvane choose NET, address 127.0.0.1, port 5100, press Test.
cd /d "%~dp0"
start "Corvane simulated printer" corvane-printer-sim.exe --udp 127.0.0.1:5100 --discovery --name DemoPrinter
start "" corvane.exe
