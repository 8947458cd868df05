@echo off
rem ridgescan again and again: runs ridgescan.exe, from the folder of this file, in the current
rem folder, again while its last run ended on a rejected swipe ("Bad capture"); shows each line
rem it prints as it comes, and appends each to session.txt in the current folder at once.
rem
rem PowerShell runs the loop from its command line, not from a script file, so no policy for
rem scripts applies to it, whatever Group Policy sets. The program's path goes to it through the
rem environment, so that any folder name can hold it: spaces, apostrophes, letters of any script.
rem PowerShell is started by its full path: the current folder, searched first, is the captures
rem folder, maybe a shared one, and this runs with administrator rights.
setlocal
set "RIDGESCAN_EXE=%~dp0ridgescan.exe"
if not exist "%RIDGESCAN_EXE%" (
  echo loop.cmd: ridgescan.exe is not in "%~dp0"
  exit /b 1
)
"%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -Command "do { $lines = & $env:RIDGESCAN_EXE | ForEach-Object { Write-Host $_; Add-Content -LiteralPath 'session.txt' -Value $_; $_ }; $last = $lines | Select-Object -Last 1 } while ($last -like 'Bad capture; reason: *')"
