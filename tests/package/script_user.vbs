' What a script user does with an installed Quillbox, through the Manager alone:
'   cscript //nologo script_user.vbs ARCHIVE OUT_FOLDER SOURCE_FOLDER NEW_ARCHIVE
' associates zip files, lists ARCHIVE, extracts all of it into OUT_FOLDER, and compresses every
' file of SOURCE_FOLDER into NEW_ARCHIVE. Prints what it did; ends with 1 on the first failure.
Const AssocTypeName = 1, AssocFolderClass = 2, AssocContextMenu = &H20, NoConfirmation = 4
Set arguments = WScript.Arguments
On Error Resume Next

Sub Check(step)
    If Err.Number <> 0 Then
        WScript.Echo step & " failed: " & Hex(Err.Number) & " " & Err.Description
        WScript.Quit 1
    End If
End Sub

Set manager = CreateObject("Quillbox.Manager")
Check "Creating the Manager"
manager.AssociatedWith("zip") = AssocTypeName Or AssocFolderClass Or AssocContextMenu
Check "Associating zip"
WScript.Echo "associated zip: " & manager.AssociatedWith("zip")

Set archive = manager.Open(arguments(0))
Check "Opening " & arguments(0)
For Each info In archive.Enumerate("", 0)
    WScript.Echo "entry: " & info.Path & " " & info.OriginalSize
Next
Check "Listing"
archive.Decompress "", arguments(1), Array(), NoConfirmation
Check "Extracting"
WScript.Echo "extracted"

Set created = manager.Open(arguments(3))
Check "Opening the new " & arguments(3)
created.Compress "", arguments(2), Array(), 0
Check "Compressing"
WScript.Echo "compressed into " & created.format
