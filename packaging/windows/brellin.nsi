; The Windows installer of Brellin (makensis, run by the build with the paths below defined):
;   BRELLIN_VERSION, BRELLIN_BIN (brellin.exe and brellin-get.exe), BRELLIN_EXTENSION (the built
;   browser extension), BRELLIN_OUTPUT (the installer file made).
; It installs for the current user without asking for elevation: the programs and the extension into
; %LOCALAPPDATA%\Programs\Brellin, a Start-menu entry, the uninstaller and its "Apps" entry, and, when the
; user keeps the default, the Run entry that starts Brellin at log-on. Silent (/S) it takes the defaults;
; /NOAUTOSTART leaves the Run entry out.

Unicode true
; The default stub is 32-bit; the programs are 64-bit ones.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define PRODUCT "Brellin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brellin"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The value the program itself writes and removes for its start-at-log-on setting.
!define RUN_VALUE "Ostrel"
!define SETTINGS_KEY "Software\Ostrel"

Name "${PRODUCT} ${BRELLIN_VERSION}"
OutFile "${BRELLIN_OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\Brellin"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ManifestDPIAware true

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\brellin.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Brellin (required)" SectionProgram
    SectionIn RO
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File "${BRELLIN_BIN}\brellin.exe"
    File "${BRELLIN_BIN}\brellin-get.exe"
    SetOutPath "$INSTDIR\extension"
    File /r "${BRELLIN_EXTENSION}\chromium"
    File /r "${BRELLIN_EXTENSION}\firefox"
    File "${BRELLIN_EXTENSION}\brellin-firefox.zip"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Brellin.lnk" "$INSTDIR\brellin.exe" "" "$INSTDIR\brellin.exe" 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${BRELLIN_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Ostrel"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brellin.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    ; The program's own start-at-log-on setting (1 on, 2 off) follows the choice below, so that its first
    ; start keeps the Run entry as the installer left it; the next section turns it on when kept.
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "AppAutoStart" 2
SectionEnd

Section "Start Brellin when I log on" SectionAutostart
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" "$INSTDIR\brellin.exe -autostart"
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "AppAutoStart" 1
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionProgram} "The desktop program, brellin-get and the browser extension."
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionAutostart} "Starts Brellin in the notification area when you log on."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NOAUTOSTART" $1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${SectionAutostart}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    ; A running Brellin keeps its program file open: it is asked to end first.
    Delete "$INSTDIR\brellin.exe"
    Delete "$INSTDIR\brellin-get.exe"
    RMDir /r "$INSTDIR\extension"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Brellin.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ; The downloads list and the settings are the user's: kept unless the user says otherwise (a silent
    ; uninstall keeps them).
    MessageBox MB_YESNO|MB_ICONQUESTION \
        "Also delete the list of your downloads and Brellin's settings?$\r$\n(Downloaded files stay where they are.)" \
        /SD IDNO IDNO keep
        RMDir /r "$APPDATA\Ostrel"
        DeleteRegKey HKCU "${SETTINGS_KEY}"
    keep:
SectionEnd
