<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>AdminApp</name>
    <message>
        <source>Management Console</source>
        <translation>Management Console</translation>
    </message>
</context>
<context>
    <name>CSendEMail</name>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>CTASKView</name>
    <message>
        <source>Apply Task to Server</source>
        <translation>Apply Task to Server</translation>
    </message>
    <message>
        <source>Task Contents</source>
        <translation>Task Contents</translation>
    </message>
    <message>
        <source>Task Status</source>
        <translation>Task Status</translation>
    </message>
</context>
<context>
    <name>CVGDetailInfectionDlg</name>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
File %1 does not exist or its attribute is read only. No further operation is allowed.</source>
        <translation />
    </message>
    <message>
        <source>Boot</source>
        <translation>Boot</translation>
    </message>
    <message>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Mimexa</source>
        <translation>Mimexa</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Memory</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>CVGModifyTaskDlg</name>
    <message>
        <source>Modify Task</source>
        <translation>Modify Task</translation>
    </message>
    <message>
        <source>Modify task &amp;definition</source>
        <translation>Modify task &amp;definition</translation>
    </message>
    <message>
        <source>Modify target &amp;server(s)</source>
        <translation>Modify target &amp;server(s)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>CVGNewTask</name>
    <message>
        <source>A task is a sequence of operations (real-time scan settings, scan now, deployment, log purge, export and print, statistics) that the selected scan servers perform at once or on a schedule.</source>
        <translation>A task is a sequence of operations (real-time scan settings, scan now, deployment, log purge, export and print, statistics) that the selected scan servers perform at once or on a schedule.</translation>
    </message>
    <message>
        <source>Select the target servers in the server tree, then click "Create...". The task wizard will guide you through the rest.</source>
        <translation>Select the target servers in the server tree, then click "Create...". The task wizard will guide you through the rest.</translation>
    </message>
    <message>
        <source>&amp;Create...</source>
        <translation>&amp;Create...</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>DialogButtons</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>KXM</name>
    <message>
        <source>Error: Update failed. A scanning task is running. Please terminate the scanning task and try again.</source>
        <comment>332</comment>
        <translation>Error: Update failed. A scanning task is running. Please terminate the scanning task and try again.</translation>
    </message>
    <message>
        <source>The target server must reboot to complete the operation.</source>
        <comment>384</comment>
        <translation>The target server must reboot to complete the operation.</translation>
    </message>
    <message>
        <source>Error: The target server could not complete the operation.</source>
        <comment>394</comment>
        <translation>Error: The target server could not complete the operation.</translation>
    </message>
    <message>
        <source>Invalid password</source>
        <comment>3107</comment>
        <translation>Invalid password</translation>
    </message>
    <message>
        <source>This server is password-protected.  Please enter the Information Server password before continuing.</source>
        <comment>3110</comment>
        <translation>This server is password-protected.  Please enter the Information Server password before continuing.</translation>
    </message>
    <message>
        <source>Fill in all the blank fields before proceeding.</source>
        <comment>3255</comment>
        <translation>Fill in all the blank fields before proceeding.</translation>
    </message>
    <message>
        <source>Passwords are not identical.</source>
        <comment>3256</comment>
        <translation>Passwords are not identical.</translation>
    </message>
    <message>
        <source>Error: Failed to complete this operation.</source>
        <comment>3292</comment>
        <translation>Error: Failed to complete this operation.</translation>
    </message>
    <message>
        <source>Error: Failed to connect the new Information Server [%s].</source>
        <comment>3401</comment>
        <translation>Error: Failed to connect the new Information Server [%s].</translation>
    </message>
    <message>
        <source>Original password incorrect.</source>
        <comment>3445</comment>
        <translation>Original password incorrect.</translation>
    </message>
    <message>
        <source>Error: Failed to login. The Information Server is managed by another console from server[%s].</source>
        <comment>3489</comment>
        <translation>Error: Failed to login. The Information Server is managed by another console from server[%s].</translation>
    </message>
    <message>
        <source>Success after restarting the machine.</source>
        <comment>3520</comment>
        <translation>Success after restarting the machine.</translation>
    </message>
    <message>
        <source>Success after restarting the product.</source>
        <comment>3521</comment>
        <translation>Success after restarting the product.</translation>
    </message>
    <message>
        <source>Failed to update/rollback. Close the product and try again.</source>
        <comment>3522</comment>
        <translation>Failed to update/rollback. Close the product and try again.</translation>
    </message>
    <message>
        <source>No new update available to update.</source>
        <comment>3523</comment>
        <translation>No new update available to update.</translation>
    </message>
    <message>
        <source>The update files on your Information Server are up-to-date. You do not need to perform an update.</source>
        <comment>3525</comment>
        <translation>The update files on your Information Server are up-to-date. You do not need to perform an update.</translation>
    </message>
    <message>
        <source>Failed.</source>
        <comment>3526</comment>
        <translation>Failed.</translation>
    </message>
    <message>
        <source>Failed.</source>
        <comment>3527</comment>
        <translation>Failed.</translation>
    </message>
    <message>
        <source>Failed.</source>
        <comment>3528</comment>
        <translation>Failed.</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <comment>3529</comment>
        <translation>Cancelled.</translation>
    </message>
    <message>
        <source>Internal waiting time-out.</source>
        <comment>3530</comment>
        <translation>Internal waiting time-out.</translation>
    </message>
    <message>
        <source>Parameter error.</source>
        <comment>3531</comment>
        <translation>Parameter error.</translation>
    </message>
    <message>
        <source>Insufficient product information.</source>
        <comment>3532</comment>
        <translation>Insufficient product information.</translation>
    </message>
    <message>
        <source>Insufficient update/duplicate source information.</source>
        <comment>3533</comment>
        <translation>Insufficient update/duplicate source information.</translation>
    </message>
    <message>
        <source>Insufficient update/rollback/duplicate destination information.</source>
        <comment>3534</comment>
        <translation>Insufficient update/rollback/duplicate destination information.</translation>
    </message>
    <message>
        <source>Failed to create/delete a directory under the destination directory.</source>
        <comment>3535</comment>
        <translation>Failed to create/delete a directory under the destination directory.</translation>
    </message>
    <message>
        <source>Failed when copying/moving files under the destination directory.</source>
        <comment>3536</comment>
        <translation>Failed when copying/moving files under the destination directory.</translation>
    </message>
    <message>
        <source>Download source (HTTP) is not available.</source>
        <comment>3537</comment>
        <translation>Download source (HTTP) is not available.</translation>
    </message>
    <message>
        <source>Executing patch.exe failed (local).</source>
        <comment>3538</comment>
        <translation>Executing patch.exe failed (local).</translation>
    </message>
    <message>
        <source>Cannot copy RQA.exe(service) (remote).</source>
        <comment>3539</comment>
        <translation>Cannot copy RQA.exe(service) (remote).</translation>
    </message>
    <message>
        <source>Installing/running the service failed (remote).</source>
        <comment>3540</comment>
        <translation>Installing/running the service failed (remote).</translation>
    </message>
    <message>
        <source>Removing/deleting service failed (remote).</source>
        <comment>3541</comment>
        <translation>Removing/deleting service failed (remote).</translation>
    </message>
    <message>
        <source>Reading/writing/opening registry failed (remote).</source>
        <comment>3542</comment>
        <translation>Reading/writing/opening registry failed (remote).</translation>
    </message>
    <message>
        <source>Unzipping files failed.</source>
        <comment>3543</comment>
        <translation>Unzipping files failed.</translation>
    </message>
    <message>
        <source>No waiting for result.</source>
        <comment>3544</comment>
        <translation>No waiting for result.</translation>
    </message>
    <message>
        <source>HTTP timeout.</source>
        <comment>3545</comment>
        <translation>HTTP timeout.</translation>
    </message>
    <message>
        <source>HTTP authentication failure.</source>
        <comment>3546</comment>
        <translation>HTTP authentication failure.</translation>
    </message>
    <message>
        <source>Source network generic failure.</source>
        <comment>3547</comment>
        <translation>Source network generic failure.</translation>
    </message>
    <message>
        <source>Destination network generic failure.</source>
        <comment>3548</comment>
        <translation>Destination network generic failure.</translation>
    </message>
    <message>
        <source>Invalid source UNC password.</source>
        <comment>3549</comment>
        <translation>Invalid source UNC password.</translation>
    </message>
    <message>
        <source>Invalid destination UNC password.</source>
        <comment>3550</comment>
        <translation>Invalid destination UNC password.</translation>
    </message>
    <message>
        <source>Invalid source UNC path.</source>
        <comment>3551</comment>
        <translation>Invalid source UNC path.</translation>
    </message>
    <message>
        <source>Invalid destination UNC path.</source>
        <comment>3552</comment>
        <translation>Invalid destination UNC path.</translation>
    </message>
    <message>
        <source>PatchWave source (server.ini) not found.</source>
        <comment>3553</comment>
        <translation>PatchWave source (server.ini) not found.</translation>
    </message>
    <message>
        <source>PatchWave source not found.</source>
        <comment>3554</comment>
        <translation>PatchWave source not found.</translation>
    </message>
    <message>
        <source>HTTP generic failure.</source>
        <comment>3555</comment>
        <translation>HTTP generic failure.</translation>
    </message>
    <message>
        <source>Network timeout error. Press 'Yes' to try again, or 'No' to select another Information Server.
Be noticed that you cannot login to a SOHO version Information Server.</source>
        <comment>3558</comment>
        <translation>Network timeout error. Press 'Yes' to try again, or 'No' to select another Information Server.
Be noticed that you cannot login to a SOHO version Information Server.</translation>
    </message>
    <message>
        <source>Error: Vigilor server is not available.</source>
        <comment>3563</comment>
        <translation>Error: Vigilor server is not available.</translation>
    </message>
    <message>
        <source>There might be a new pattern file or scan engine available on the Norvale Soft PatchWave server. It is highly recommended that you perform an update before starting using Vigilor.</source>
        <comment>3577</comment>
        <translation>There might be a new pattern file or scan engine available on the Norvale Soft PatchWave server. It is highly recommended that you perform an update before starting using Vigilor.</translation>
    </message>
    <message>
        <source>Error: Failed to log on to the Information Server.</source>
        <comment>3578</comment>
        <translation>Error: Failed to log on to the Information Server.</translation>
    </message>
    <message>
        <source>Error: Failed to set the Information Server password.</source>
        <comment>3579</comment>
        <translation>Error: Failed to set the Information Server password.</translation>
    </message>
    <message>
        <source>Target server: %s</source>
        <comment>3591</comment>
        <translation>Target server: %s</translation>
    </message>
    <message>
        <source>Error: The information is locked by other update process. Please sign up to this Information Server later.</source>
        <comment>3611</comment>
        <translation>Error: The information is locked by other update process. Please sign up to this Information Server later.</translation>
    </message>
    <message>
        <source>The socket connection times out. The servers might lose connection with the Management Console, or the network traffic is currently busy. View the Vigilor logs for operation results. </source>
        <comment>3637</comment>
        <translation>The socket connection times out. The servers might lose connection with the Management Console, or the network traffic is currently busy. View the Vigilor logs for operation results. </translation>
    </message>
    <message>
        <source>The version of Vigilor installed in the target server is older than that in Management Console. Please upgrade it in order to use new features.</source>
        <comment>3639</comment>
        <translation>The version of Vigilor installed in the target server is older than that in Management Console. Please upgrade it in order to use new features.</translation>
    </message>
    <message>
        <source>Management Console running on the following server(s) is connecting to the same Information Server:

%s</source>
        <comment>3649</comment>
        <translation>Management Console running on the following server(s) is connecting to the same Information Server:

%s</translation>
    </message>
    <message>
        <source>Remote start Vigilor fail!
Please go to the target server to start it manually.</source>
        <comment>3653</comment>
        <translation>Remote start Vigilor fail!
Please go to the target server to start it manually.</translation>
    </message>
    <message>
        <source>Error: Cannot login to a SOHO version Information Server.</source>
        <comment>3657</comment>
        <translation>Error: Cannot login to a SOHO version Information Server.</translation>
    </message>
    <message>
        <source>Error creating socket.</source>
        <comment>3666</comment>
        <translation>Error creating socket.</translation>
    </message>
    <message>
        <source>Error in bind socket.</source>
        <comment>3667</comment>
        <translation>Error in bind socket.</translation>
    </message>
    <message>
        <source>Unable to resolve server name.</source>
        <comment>3668</comment>
        <translation>Unable to resolve server name.</translation>
    </message>
    <message>
        <source>Error connecting to server.</source>
        <comment>3669</comment>
        <translation>Error connecting to server.</translation>
    </message>
    <message>
        <source>Error occured during sending data on client side.</source>
        <comment>3670</comment>
        <translation>Error occured during sending data on client side.</translation>
    </message>
    <message>
        <source>No supported authentication method.</source>
        <comment>3671</comment>
        <translation>No supported authentication method.</translation>
    </message>
    <message>
        <source>Only HTTP Protocol is acceptable.</source>
        <comment>3672</comment>
        <translation>Only HTTP Protocol is acceptable.</translation>
    </message>
    <message>
        <source>Error occured during receiving data on client side.</source>
        <comment>3673</comment>
        <translation>Error occured during receiving data on client side.</translation>
    </message>
    <message>
        <source>Error in prepare patch program.</source>
        <comment>3674</comment>
        <translation>Error in prepare patch program.</translation>
    </message>
    <message>
        <source>Error in merge incremental pattern.</source>
        <comment>3675</comment>
        <translation>Error in merge incremental pattern.</translation>
    </message>
    <message>
        <source>Invalid ZIP file.</source>
        <comment>3676</comment>
        <translation>Invalid ZIP file.</translation>
    </message>
    <message>
        <source>The Information Server is not responding.</source>
        <comment>3684</comment>
        <translation>The Information Server is not responding.</translation>
    </message>
    <message>
        <source>The password is too long.</source>
        <comment>40001</comment>
        <translation>The password is too long.</translation>
    </message>
    <message>
        <source>Norvale Soft Vigilor Management Console 5.8</source>
        <comment>57344</comment>
        <translation>Norvale Soft Vigilor Management Console 5.8</translation>
    </message>
    <message>
        <source>Task Scan</source>
        <comment>61213</comment>
        <translation>Task Scan</translation>
    </message>
    <message>
        <source>Real-time Scan</source>
        <comment>61216</comment>
        <translation>Real-time Scan</translation>
    </message>
    <message>
        <source>Scan Now</source>
        <comment>61597</comment>
        <translation>Scan Now</translation>
    </message>
    <message>
        <source>Existing Task</source>
        <comment>61603</comment>
        <translation>Existing Task</translation>
    </message>
    <message>
        <source>New Task</source>
        <comment>61604</comment>
        <translation>New Task</translation>
    </message>
    <message>
        <source>Exclusion List</source>
        <comment>61609</comment>
        <translation>Exclusion List</translation>
    </message>
    <message>
        <source>Deny Write List</source>
        <comment>61610</comment>
        <translation>Deny Write List</translation>
    </message>
    <message>
        <source>Standard Alert</source>
        <comment>61612</comment>
        <translation>Standard Alert</translation>
    </message>
    <message>
        <source>Outbreak Alert</source>
        <comment>61613</comment>
        <translation>Outbreak Alert</translation>
    </message>
    <message>
        <source>Update</source>
        <comment>61615</comment>
        <translation>Update</translation>
    </message>
    <message>
        <source>Rollback</source>
        <comment>61616</comment>
        <translation>Rollback</translation>
    </message>
    <message>
        <source>View Log</source>
        <comment>61619</comment>
        <translation>View Log</translation>
    </message>
    <message>
        <source>Enable LDX</source>
        <comment>61620</comment>
        <translation>Enable LDX</translation>
    </message>
    <message>
        <source>Disable LDX</source>
        <comment>61621</comment>
        <translation>Disable LDX</translation>
    </message>
    <message>
        <source>OV Agent Setting</source>
        <comment>61711</comment>
        <translation>OV Agent Setting</translation>
    </message>
    <message>
        <source>Virus Found</source>
        <comment>328</comment>
        <translation>Virus Found</translation>
    </message>
    <message>
        <source>Normal</source>
        <comment>329</comment>
        <translation>Normal</translation>
    </message>
    <message>
        <source>%li log item(s).</source>
        <comment>3283</comment>
        <translation>%li log item(s).</translation>
    </message>
    <message>
        <source>Too many log items found.
Please reduce the query time range or uncheck some categories and query again.</source>
        <comment>3284</comment>
        <translation>Too many log items found.
Please reduce the query time range or uncheck some categories and query again.</translation>
    </message>
    <message>
        <source>Error: Cannot find an Internet browser.</source>
        <comment>3285</comment>
        <translation>Error: Cannot find an Internet browser.</translation>
    </message>
    <message>
        <source>%li task item(s).</source>
        <comment>3349</comment>
        <translation>%li task item(s).</translation>
    </message>
    <message>
        <source>Error: Failed to select the new Information Server because some scanning jobs are still running.
Please close the scanning jobs and try again.</source>
        <comment>3403</comment>
        <translation>Error: Failed to select the new Information Server because some scanning jobs are still running.
Please close the scanning jobs and try again.</translation>
    </message>
    <message>
        <source>features@example.invalid</source>
        <comment>3427</comment>
        <translation>features@example.invalid</translation>
    </message>
    <message>
        <source>To successfully add a Normal Server to this domain, you have to temporarily stop the Information Server service, which originally managed the Normal Server.</source>
        <comment>3646</comment>
        <translation>To successfully add a Normal Server to this domain, you have to temporarily stop the Information Server service, which originally managed the Normal Server.</translation>
    </message>
    <message>
        <source>Connec&amp;ting Console</source>
        <comment>3654</comment>
        <translation>Connec&amp;ting Console</translation>
    </message>
    <message>
        <source>%li server(s).</source>
        <comment>3660</comment>
        <translation>%li server(s).</translation>
    </message>
    <message>
        <source>Vigilor</source>
        <comment>32771</comment>
        <translation>Vigilor</translation>
    </message>
    <message>
        <source>Outgoing</source>
        <comment>57620</comment>
        <translation>Outgoing</translation>
    </message>
    <message>
        <source>Incoming</source>
        <comment>57628</comment>
        <translation>Incoming</translation>
    </message>
    <message>
        <source>Vigilor Program,Platform,Virus Scan Engine,Virus Pattern,Infection Status,Real-time Scan,Last Scan Time,Anti-rootkit Driver,Spyware Pattern,Virus Cleanup Template,Virus Cleanup Engine</source>
        <comment>57645</comment>
        <translation>Vigilor Program,Platform,Virus Scan Engine,Virus Pattern,Infection Status,Real-time Scan,Last Scan Time,Anti-rootkit Driver,Spyware Pattern,Virus Cleanup Template,Virus Cleanup Engine</translation>
    </message>
    <message>
        <source>Please wait for the background thread to terminate.</source>
        <comment>61585</comment>
        <translation>Please wait for the background thread to terminate.</translation>
    </message>
    <message>
        <source>The Key to Efficient Network Antivirus Management.</source>
        <comment>61591</comment>
        <translation>The Key to Efficient Network Antivirus Management.</translation>
    </message>
    <message>
        <source>Task</source>
        <comment>61595</comment>
        <translation>Task</translation>
    </message>
    <message>
        <source>Set Scan Option</source>
        <comment>61596</comment>
        <translation>Set Scan Option</translation>
    </message>
    <message>
        <source>Set Notification</source>
        <comment>61598</comment>
        <translation>Set Notification</translation>
    </message>
    <message>
        <source>Update</source>
        <comment>61599</comment>
        <translation>Update</translation>
    </message>
    <message>
        <source>Scan Result</source>
        <comment>61600</comment>
        <translation>Scan Result</translation>
    </message>
    <message>
        <source>View Log</source>
        <comment>61601</comment>
        <translation>View Log</translation>
    </message>
    <message>
        <source>Disable</source>
        <comment>61645</comment>
        <translation>Disable</translation>
    </message>
    <message>
        <source>Error: Failed to export CSV file.</source>
        <comment>114</comment>
        <translation>Error: Failed to export CSV file.</translation>
    </message>
    <message>
        <source>Vigilor Log Report</source>
        <comment>3291</comment>
        <translation>Vigilor Log Report</translation>
    </message>
    <message>
        <source>Vigilor Statistics Report</source>
        <comment>3293</comment>
        <translation>Vigilor Statistics Report</translation>
    </message>
    <message>
        <source>Please wait while computing the statistics...</source>
        <comment>3302</comment>
        <translation>Please wait while computing the statistics...</translation>
    </message>
    <message>
        <source>Are you sure to purge all the log entries?</source>
        <comment>3420</comment>
        <translation>Are you sure to purge all the log entries?</translation>
    </message>
    <message>
        <source>Do you want to purge the selected log(s)?</source>
        <comment>3431</comment>
        <translation>Do you want to purge the selected log(s)?</translation>
    </message>
    <message>
        <source>All dates</source>
        <comment>3514</comment>
        <translation>All dates</translation>
    </message>
    <message>
        <source>Error: No printer found. Please check your printer setting and try again.</source>
        <comment>3621</comment>
        <translation>Error: No printer found. Please check your printer setting and try again.</translation>
    </message>
    <message>
        <source>Error: The details of %d log item(s) could not be read; they are missing from the report.</source>
        <comment>3690</comment>
        <translation>Error: The details of %d log item(s) could not be read; they are missing from the report.</translation>
    </message>
    <message>
        <source>Server(s),Statistics period,Number of infected users,Number of infected files,Top 10 viruses,Top 10 infected users,Number of non-cleanable viruses,Number of non-cleanable infected files</source>
        <comment>32784</comment>
        <translation>Server(s),Statistics period,Number of infected users,Number of infected files,Top 10 viruses,Top 10 infected users,Number of non-cleanable viruses,Number of non-cleanable infected files</translation>
    </message>
    <message>
        <source>Date,Time,Category,Username,Computer name,Type,Description</source>
        <comment>32785</comment>
        <translation>Date,Time,Category,Username,Computer name,Type,Description</translation>
    </message>
    <message>
        <source>Error: Failed to allocate memory.</source>
        <comment>57617</comment>
        <translation>Error: Failed to allocate memory.</translation>
    </message>
    <message>
        <source>Arial</source>
        <comment>61592</comment>
        <translation>Arial</translation>
    </message>
    <message>
        <source>File Name, Security Risk Name, User Name, Action Result, Date, Time</source>
        <comment>61629</comment>
        <translation>File Name, Security Risk Name, User Name, Action Result, Date, Time</translation>
    </message>
    <message>
        <source>Attribute Name,Value</source>
        <comment>61635</comment>
        <translation>Attribute Name,Value</translation>
    </message>
    <message>
        <source>Server Name,Date,Time,Category,Event,User Name</source>
        <comment>61637</comment>
        <translation>Server Name,Date,Time,Category,Event,User Name</translation>
    </message>
    <message>
        <source>Please fill in the data completely.
</source>
        <comment>165</comment>
        <translation>Please fill in the data completely.
</translation>
    </message>
    <message>
        <source>Error: Failed to create a new profile [%s].</source>
        <comment>3267</comment>
        <translation>Error: Failed to create a new profile [%s].</translation>
    </message>
    <message>
        <source>Error: The profile is currently in use. Please select another profile.</source>
        <comment>3278</comment>
        <translation>Error: The profile is currently in use. Please select another profile.</translation>
    </message>
    <message>
        <source>Please select the target server(s) from the server tree before proceeding.</source>
        <comment>3405</comment>
        <translation>Please select the target server(s) from the server tree before proceeding.</translation>
    </message>
    <message>
        <source>Writing to the following file types will be denied:</source>
        <comment>3437</comment>
        <translation>Writing to the following file types will be denied:</translation>
    </message>
    <message>
        <source>Deny Write File Types</source>
        <comment>3438</comment>
        <translation>Deny Write File Types</translation>
    </message>
    <message>
        <source>Error: Failed to set real-time configuration for the server [%s].</source>
        <comment>3471</comment>
        <translation>Error: Failed to set real-time configuration for the server [%s].</translation>
    </message>
    <message>
        <source>Warning. '\' character is not supported!</source>
        <comment>3561</comment>
        <translation>Warning. '\' character is not supported!</translation>
    </message>
    <message>
        <source>Error: Failed to set the configuration for Real-time Scan.</source>
        <comment>3566</comment>
        <translation>Error: Failed to set the configuration for Real-time Scan.</translation>
    </message>
    <message>
        <source>You have chosen to scan selected files and compressed files. Please click the "Extension List" button and select the extensions of compressed file types you want to scan.</source>
        <comment>3617</comment>
        <translation>You have chosen to scan selected files and compressed files. Please click the "Extension List" button and select the extensions of compressed file types you want to scan.</translation>
    </message>
    <message>
        <source>Too many extension items!</source>
        <comment>3679</comment>
        <translation>Too many extension items!</translation>
    </message>
    <message>
        <source>."".BIN.COM.DOC.DOT.DRV.EXE.SYS.XLS.XLA.XLT.VBS.JS.HTML.HTM.CLA.CLASS.SCR.MDB.PPT.POT.DLL.OCX.OVL.ARJ.CAB.GZ.LZH.ZIP.RAR.Z.TAR.SHS.PIF.HLP.HTA.MPP.MPT.MSG.OFT.PPS.RTF.VSD.VST</source>
        <comment>61228</comment>
        <translation>."".BIN.COM.DOC.DOT.DRV.EXE.SYS.XLS.XLA.XLT.VBS.JS.HTML.HTM.CLA.CLASS.SCR.MDB.PPT.POT.DLL.OCX.OVL.ARJ.CAB.GZ.LZH.ZIP.RAR.Z.TAR.SHS.PIF.HLP.HTA.MPP.MPT.MSG.OFT.PPS.RTF.VSD.VST</translation>
    </message>
    <message>
        <source>Pause</source>
        <comment>61607</comment>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Continue</source>
        <comment>61608</comment>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Server Name,Virus Detections, Spyware Detections, Progress</source>
        <comment>61628</comment>
        <translation>Server Name,Virus Detections, Spyware Detections, Progress</translation>
    </message>
    <message>
        <source>Unable to save settings. The extracted file size should be less than 2048 MB. Check the settings and try again.</source>
        <comment>61812</comment>
        <translation>Unable to save settings. The extracted file size should be less than 2048 MB. Check the settings and try again.</translation>
    </message>
    <message>
        <source>Notice: The log viewer shows each server's current log. When a server's log grows too old or too large, the server keeps it as a dated backup copy (VGLR&lt;date and time&gt;_D.dbf or _S.dbf in its VglrLog folder) and starts a new log; the entries of those copies are not shown here.</source>
        <comment>3677</comment>
        <translation>Notice: The log viewer shows each server's current log. When a server's log grows too old or too large, the server keeps it as a dated backup copy (VGLR&lt;date and time&gt;_D.dbf or _S.dbf in its VglrLog folder) and starts a new log; the entries of those copies are not shown here.</translation>
    </message>
    <message>
        <source>Domain [%s] cannot be found.</source>
        <comment>3406</comment>
        <translation>Domain [%s] cannot be found.</translation>
    </message>
    <message>
        <source>Server [%s] cannot be found.</source>
        <comment>3407</comment>
        <translation>Server [%s] cannot be found.</translation>
    </message>
    <message>
        <source>The target domain [%s] is in the domain filter list.</source>
        <comment>3467</comment>
        <translation>The target domain [%s] is in the domain filter list.</translation>
    </message>
    <message>
        <source>The target server [%s] is in the domain filter list.</source>
        <comment>3468</comment>
        <translation>The target server [%s] is in the domain filter list.</translation>
    </message>
    <message>
        <source>Enter a new domain name.</source>
        <comment>147</comment>
        <translation>Enter a new domain name.</translation>
    </message>
    <message>
        <source>The client you specified does not exist.</source>
        <comment>180</comment>
        <translation>The client you specified does not exist.</translation>
    </message>
    <message>
        <source>Error: Failed to find proper source server for remote installation/upgrading.</source>
        <comment>3454</comment>
        <translation>Error: Failed to find proper source server for remote installation/upgrading.</translation>
    </message>
    <message>
        <source>Error: The domain name [%s] has been used.</source>
        <comment>3463</comment>
        <translation>Error: The domain name [%s] has been used.</translation>
    </message>
    <message>
        <source>Error: Failed to create a new domain.</source>
        <comment>3572</comment>
        <translation>Error: Failed to create a new domain.</translation>
    </message>
    <message>
        <source>Error: Failed to rename a domain.</source>
        <comment>3573</comment>
        <translation>Error: Failed to rename a domain.</translation>
    </message>
    <message>
        <source>Server name,Program version,Engine version,Pattern version</source>
        <comment>3647</comment>
        <translation>Server name,Program version,Engine version,Pattern version</translation>
    </message>
    <message>
        <source>Warning! Domain name cannot contain '\' character.</source>
        <comment>3658</comment>
        <translation>Warning! Domain name cannot contain '\' character.</translation>
    </message>
    <message>
        <source>The folder and file name of the debug log are too long (at most 259 characters together).</source>
        <comment>40002</comment>
        <translation>The folder and file name of the debug log are too long (at most 259 characters together).</translation>
    </message>
    <message>
        <source>View Task Information</source>
        <comment>330</comment>
        <translation>View Task Information</translation>
    </message>
    <message>
        <source>Error: Failed to perform a task [%s]:
%s</source>
        <comment>3268</comment>
        <translation>Error: Failed to perform a task [%s]:
%s</translation>
    </message>
    <message>
        <source>Warning: An error occurred while deleting the task [%s]. Vigilor will only remove the task from the task list viewing from the console; the task is still saved in the server
Do you still want to remove this task anyway?</source>
        <comment>3269</comment>
        <translation>Warning: An error occurred while deleting the task [%s]. Vigilor will only remove the task from the task list viewing from the console; the task is still saved in the server
Do you still want to remove this task anyway?</translation>
    </message>
    <message>
        <source>Scheduled setting</source>
        <comment>3271</comment>
        <translation>Scheduled setting</translation>
    </message>
    <message>
        <source>Pending</source>
        <comment>3286</comment>
        <translation>Pending</translation>
    </message>
    <message>
        <source>Running</source>
        <comment>3287</comment>
        <translation>Running</translation>
    </message>
    <message>
        <source>Do you really want to delete the task [%s]?</source>
        <comment>3290</comment>
        <translation>Do you really want to delete the task [%s]?</translation>
    </message>
    <message>
        <source>Target Server,Current Status,Last Perform Time,Next Schedule</source>
        <comment>3512</comment>
        <translation>Target Server,Current Status,Last Perform Time,Next Schedule</translation>
    </message>
    <message>
        <source>You can not modify the task contents because at least one of the target server(%s) is not available.</source>
        <comment>3518</comment>
        <translation>You can not modify the task contents because at least one of the target server(%s) is not available.</translation>
    </message>
    <message>
        <source>Warning. You cannot delete a task when it is running.</source>
        <comment>3557</comment>
        <translation>Warning. You cannot delete a task when it is running.</translation>
    </message>
    <message>
        <source>Error: Failed to stop the operating task [%s] running on the following server(s):
%s</source>
        <comment>3581</comment>
        <translation>Error: Failed to stop the operating task [%s] running on the following server(s):
%s</translation>
    </message>
    <message>
        <source>Do you really want to stop task [%s]?</source>
        <comment>3607</comment>
        <translation>Do you really want to stop task [%s]?</translation>
    </message>
    <message>
        <source>Hourly</source>
        <comment>3655</comment>
        <translation>Hourly</translation>
    </message>
    <message>
        <source>%d minute(s) past every hour</source>
        <comment>3656</comment>
        <translation>%d minute(s) past every hour</translation>
    </message>
    <message>
        <source>---</source>
        <comment>57619</comment>
        <translation>---</translation>
    </message>
    <message>
        <source>Task Name,Task Owner,Task Contents,Target Server(s),Current Status,Last Perform Time,Next Schedule</source>
        <comment>61636</comment>
        <translation>Task Name,Task Owner,Task Contents,Target Server(s),Current Status,Last Perform Time,Next Schedule</translation>
    </message>
    <message>
        <source>Enable</source>
        <comment>61644</comment>
        <translation>Enable</translation>
    </message>
    <message>
        <source>Scheduled Jobs</source>
        <comment>61671</comment>
        <translation>Scheduled Jobs</translation>
    </message>
    <message>
        <source>Frequency</source>
        <comment>61672</comment>
        <translation>Frequency</translation>
    </message>
    <message>
        <source>Daily</source>
        <comment>61673</comment>
        <translation>Daily</translation>
    </message>
    <message>
        <source>Weekly</source>
        <comment>61674</comment>
        <translation>Weekly</translation>
    </message>
    <message>
        <source>Week day</source>
        <comment>61675</comment>
        <translation>Week day</translation>
    </message>
    <message>
        <source>Monthly</source>
        <comment>61676</comment>
        <translation>Monthly</translation>
    </message>
    <message>
        <source>Month day</source>
        <comment>61677</comment>
        <translation>Month day</translation>
    </message>
    <message>
        <source>Time</source>
        <comment>61678</comment>
        <translation>Time</translation>
    </message>
    <message>
        <source>Sunday</source>
        <comment>61688</comment>
        <translation>Sunday</translation>
    </message>
    <message>
        <source>Monday</source>
        <comment>61689</comment>
        <translation>Monday</translation>
    </message>
    <message>
        <source>Tuesday</source>
        <comment>61690</comment>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>Wednesday</source>
        <comment>61691</comment>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>Thursday</source>
        <comment>61692</comment>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>Friday</source>
        <comment>61693</comment>
        <translation>Friday</translation>
    </message>
    <message>
        <source>Saturday</source>
        <comment>61694</comment>
        <translation>Saturday</translation>
    </message>
    <message>
        <source>Scan all local drives</source>
        <comment>61695</comment>
        <translation>Scan all local drives</translation>
    </message>
    <message>
        <source>Error: Failed to add the server [%s] to the task.</source>
        <comment>61700</comment>
        <translation>Error: Failed to add the server [%s] to the task.</translation>
    </message>
    <message>
        <source>Error: Failed to remove task setting from the server [%s].
Do you still want to remove the server from the task?</source>
        <comment>61701</comment>
        <translation>Error: Failed to remove task setting from the server [%s].
Do you still want to remove the server from the task?</translation>
    </message>
    <message>
        <source>Error: Failed to correctly set task contents to a new server [%s].</source>
        <comment>61702</comment>
        <translation>Error: Failed to correctly set task contents to a new server [%s].</translation>
    </message>
    <message>
        <source>Error: Notification settings to set spyware pattern out-of-date were unsusccessful.</source>
        <comment>280</comment>
        <translation>Error: Notification settings to set spyware pattern out-of-date were unsusccessful.</translation>
    </message>
    <message>
        <source>Some fields are required, but not be filled in. are you sure to continue?</source>
        <comment>370</comment>
        <translation>Some fields are required, but not be filled in. are you sure to continue?</translation>
    </message>
    <message>
        <source>The printer test completed successfully.</source>
        <comment>374</comment>
        <translation>The printer test completed successfully.</translation>
    </message>
    <message>
        <source>%P : Full path name
%S : Computer name
%V : Virus name
%A : Action taken
%N : User name
%F : Short file name
%L : Type of scan
%I : Infection source</source>
        <comment>3344</comment>
        <translation>%P : Full path name
%S : Computer name
%V : Virus name
%A : Action taken
%N : User name
%F : Short file name
%L : Type of scan
%I : Infection source</translation>
    </message>
    <message>
        <source>%N : Username
%S : Computer name
%P : Full path name
%D : Date and time</source>
        <comment>3345</comment>
        <translation>%N : Username
%S : Computer name
%P : Full path name
%D : Date and time</translation>
    </message>
    <message>
        <source>%L : Load\Unload description
%N : User name
%S : Computer name
%D : Date and time</source>
        <comment>3346</comment>
        <translation>%L : Load\Unload description
%N : User name
%S : Computer name
%D : Date and time</translation>
    </message>
    <message>
        <source>%S : Computer name
%M : Method to change
%D : Date and time</source>
        <comment>3347</comment>
        <translation>%S : Computer name
%M : Method to change
%D : Date and time</translation>
    </message>
    <message>
        <source>%S : Computer name</source>
        <comment>3348</comment>
        <translation>%S : Computer name</translation>
    </message>
    <message>
        <source>%P : Full path name
%S : Computer name
%V : Spyware name
%A : Action taken
%N : User name
%F : Short file name
%L : Type of scan
%I : Infection source</source>
        <comment>3350</comment>
        <translation>%P : Full path name
%S : Computer name
%V : Spyware name
%A : Action taken
%N : User name
%F : Short file name
%L : Type of scan
%I : Infection source</translation>
    </message>
    <message>
        <source>%S : Computer name</source>
        <comment>3351</comment>
        <translation>%S : Computer name</translation>
    </message>
    <message>
        <source>This is a testing string.</source>
        <comment>3410</comment>
        <translation>This is a testing string.</translation>
    </message>
    <message>
        <source>The maximum pager number has been exceeded.</source>
        <comment>3416</comment>
        <translation>The maximum pager number has been exceeded.</translation>
    </message>
    <message>
        <source>Error: Data in "To user(s) list" exceed maximum buffer length.</source>
        <comment>3451</comment>
        <translation>Error: Data in "To user(s) list" exceed maximum buffer length.</translation>
    </message>
    <message>
        <source>Error:The Message Box configuration data is empty!
Please fill in the configuration setting information.</source>
        <comment>3456</comment>
        <translation>Error:The Message Box configuration data is empty!
Please fill in the configuration setting information.</translation>
    </message>
    <message>
        <source>Error: The Printer configuration data is empty!
Please fill in the configuration setting information.</source>
        <comment>3457</comment>
        <translation>Error: The Printer configuration data is empty!
Please fill in the configuration setting information.</translation>
    </message>
    <message>
        <source>Error: The Internet Email configuration data is empty!
Please fill in the configuration setting information.</source>
        <comment>3459</comment>
        <translation>Error: The Internet Email configuration data is empty!
Please fill in the configuration setting information.</translation>
    </message>
    <message>
        <source>Error: The SNMP trap configuration data is empty!
Please fill in the configuration setting information.</source>
        <comment>3460</comment>
        <translation>Error: The SNMP trap configuration data is empty!
Please fill in the configuration setting information.</translation>
    </message>
    <message>
        <source>Server [%s]: Pager notification error! You can select another COM port and try again.</source>
        <comment>3464</comment>
        <translation>Server [%s]: Pager notification error! You can select another COM port and try again.</translation>
    </message>
    <message>
        <source>Error: Failed to set a notification category.</source>
        <comment>3582</comment>
        <translation>Error: Failed to set a notification category.</translation>
    </message>
    <message>
        <source>Error: Failed to set virus pattern out-of-date.</source>
        <comment>3583</comment>
        <translation>Error: Failed to set virus pattern out-of-date.</translation>
    </message>
    <message>
        <source>Error: Failed to set a notification message configuration.</source>
        <comment>3584</comment>
        <translation>Error: Failed to set a notification message configuration.</translation>
    </message>
    <message>
        <source>Failed to set pager server to the following server(s):
%s

Please check the Normal Servers and do the configuration again.</source>
        <comment>3640</comment>
        <translation>Failed to set pager server to the following server(s):
%s

Please check the Normal Servers and do the configuration again.</translation>
    </message>
    <message>
        <source>%C : Device Connect/Disconnect description
%S : Computer name
%F : Device name
%D : Date and time</source>
        <comment>3900</comment>
        <translation>%C : Device Connect/Disconnect description
%S : Computer name
%F : Device name
%D : Date and time</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <comment>61714</comment>
        <translation>Please enter an integer between %1 and %2.</translation>
    </message>
    <message>
        <source>Registration Status</source>
        <comment>61735</comment>
        <translation>Registration Status</translation>
    </message>
    <message>
        <source>Registered with Overseer</source>
        <comment>61737</comment>
        <translation>Registered with Overseer</translation>
    </message>
    <message>
        <source>Not registered with Overseer</source>
        <comment>61738</comment>
        <translation>Not registered with Overseer</translation>
    </message>
    <message>
        <source>Connection Settings</source>
        <comment>61739</comment>
        <translation>Connection Settings</translation>
    </message>
    <message>
        <source>Entity display name</source>
        <comment>61740</comment>
        <translation>Entity display name</translation>
    </message>
    <message>
        <source>Group folder name</source>
        <comment>61741</comment>
        <translation>Group folder name</translation>
    </message>
    <message>
        <source>Server name or IP address</source>
        <comment>61742</comment>
        <translation>Server name or IP address</translation>
    </message>
    <message>
        <source>Overseer (OV) Server Settings</source>
        <comment>61743</comment>
        <translation>Overseer (OV) Server Settings</translation>
    </message>
    <message>
        <source>OV server name or IP address</source>
        <comment>61744</comment>
        <translation>OV server name or IP address</translation>
    </message>
    <message>
        <source>OV server port</source>
        <comment>61745</comment>
        <translation>OV server port</translation>
    </message>
    <message>
        <source>Connect using HTTPS</source>
        <comment>61746</comment>
        <translation>Connect using HTTPS</translation>
    </message>
    <message>
        <source>Web server authentication</source>
        <comment>61747</comment>
        <translation>Web server authentication</translation>
    </message>
    <message>
        <source>User name</source>
        <comment>61748</comment>
        <translation>User name</translation>
    </message>
    <message>
        <source>Password</source>
        <comment>61749</comment>
        <translation>Password</translation>
    </message>
    <message>
        <source>Proxy Settings</source>
        <comment>61750</comment>
        <translation>Proxy Settings</translation>
    </message>
    <message>
        <source>Use a proxy server for communication with Overseer server</source>
        <comment>61751</comment>
        <translation>Use a proxy server for communication with Overseer server</translation>
    </message>
    <message>
        <source>Proxy protocol</source>
        <comment>61752</comment>
        <translation>Proxy protocol</translation>
    </message>
    <message>
        <source>Proxy server name or IP address</source>
        <comment>61756</comment>
        <translation>Proxy server name or IP address</translation>
    </message>
    <message>
        <source>Proxy server port</source>
        <comment>61757</comment>
        <translation>Proxy server port</translation>
    </message>
    <message>
        <source>Proxy server authentication</source>
        <comment>61758</comment>
        <translation>Proxy server authentication</translation>
    </message>
    <message>
        <source>User name</source>
        <comment>61759</comment>
        <translation>User name</translation>
    </message>
    <message>
        <source>Password</source>
        <comment>61760</comment>
        <translation>Password</translation>
    </message>
    <message>
        <source>Register</source>
        <comment>61763</comment>
        <translation>Register</translation>
    </message>
    <message>
        <source>Test Connection</source>
        <comment>61764</comment>
        <translation>Test Connection</translation>
    </message>
    <message>
        <source>UnRegister</source>
        <comment>61765</comment>
        <translation>UnRegister</translation>
    </message>
    <message>
        <source>Overseer agent not installed</source>
        <comment>61766</comment>
        <translation>Overseer agent not installed</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server.

Contact Norvale Soft technical support for help and tell the following information:

Command ID: 0x%x
Return code: %d
Error code: %d</source>
        <comment>61767</comment>
        <translation>Unable to connect to the Overseer server.

Contact Norvale Soft technical support for help and tell the following information:

Command ID: 0x%x
Return code: %d
Error code: %d</translation>
    </message>
    <message>
        <source>Vigilor can connect to the Overseer server successfully.</source>
        <comment>61768</comment>
        <translation>Vigilor can connect to the Overseer server successfully.</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server. The Overseer server name [%s] is incorrect. 

Specify a correct server name or IP address, and then try again.

Error code: %d</source>
        <comment>61769</comment>
        <translation>Unable to connect to the Overseer server. The Overseer server name [%s] is incorrect. 

Specify a correct server name or IP address, and then try again.

Error code: %d</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server. The proxy server name [%s] is incorrect. 

Specify a correct proxy server name or IP address, and then try again.

Error code:%d</source>
        <comment>61770</comment>
        <translation>Unable to connect to the Overseer server. The proxy server name [%s] is incorrect. 

Specify a correct proxy server name or IP address, and then try again.

Error code:%d</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server. At least one Overseer server setting is incorrect. 

Check the server name or IP address, port number, user name and password, and then try again.

Error code:%d</source>
        <comment>61771</comment>
        <translation>Unable to connect to the Overseer server. At least one Overseer server setting is incorrect. 

Check the server name or IP address, port number, user name and password, and then try again.

Error code:%d</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server. At least one proxy server setting is incorrect. 

Check the proxy server name or IP address, port number, user name and password, and then try again.

Error code:%d</source>
        <comment>61772</comment>
        <translation>Unable to connect to the Overseer server. At least one proxy server setting is incorrect. 

Check the proxy server name or IP address, port number, user name and password, and then try again.

Error code:%d</translation>
    </message>
    <message>
        <source>Unable to access Overseer server.

Contact Norvale Soft technical support for help and tell the following information:

Return code: %d</source>
        <comment>61773</comment>
        <translation>Unable to access Overseer server.

Contact Norvale Soft technical support for help and tell the following information:

Return code: %d</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server [%s]. This is because either the Overseer server is not reachable or the connection protocol is incorrect.

Check the connection between Vigilor and Overseer server, and make sure to use the correct protocol, and then try again.

Error code:%d</source>
        <comment>61774</comment>
        <translation>Unable to connect to the Overseer server [%s]. This is because either the Overseer server is not reachable or the connection protocol is incorrect.

Check the connection between Vigilor and Overseer server, and make sure to use the correct protocol, and then try again.

Error code:%d</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server. This is because the proxy server [%s] is not reachable.

Check the connection between Vigilor and the proxy server, and then try again.

Error code:%d</source>
        <comment>61775</comment>
        <translation>Unable to connect to the Overseer server. This is because the proxy server [%s] is not reachable.

Check the connection between Vigilor and the proxy server, and then try again.

Error code:%d</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server. The Overseer server name [%s] is incorrect. 

Specify a correct server name or IP address, and then try again.

Error code: %d</source>
        <comment>61776</comment>
        <translation>Unable to connect to the Overseer server. The Overseer server name [%s] is incorrect. 

Specify a correct server name or IP address, and then try again.

Error code: %d</translation>
    </message>
    <message>
        <source>Unable to connect to the Overseer server. The proxy protocol is incorrect. 

Specify a correct proxy protocol, and  then try again.

Return code: %d</source>
        <comment>61780</comment>
        <translation>Unable to connect to the Overseer server. The proxy protocol is incorrect. 

Specify a correct proxy protocol, and  then try again.

Return code: %d</translation>
    </message>
    <message>
        <source>Unable to register Vigilor to Overseer. 

Use Test Connection to verify Overseer Agent settings, and then try again.

Error code:%d</source>
        <comment>61782</comment>
        <translation>Unable to register Vigilor to Overseer. 

Use Test Connection to verify Overseer Agent settings, and then try again.

Error code:%d</translation>
    </message>
    <message>
        <source>Vigilor is registered to Norvale Soft Overseer successfully.</source>
        <comment>61783</comment>
        <translation>Vigilor is registered to Norvale Soft Overseer successfully.</translation>
    </message>
    <message>
        <source>Unable to register to the Overseer server. The %s field is blank. 

Specify the correct information in %s field, and then try again.</source>
        <comment>61784</comment>
        <translation>Unable to register to the Overseer server. The %s field is blank. 

Specify the correct information in %s field, and then try again.</translation>
    </message>
    <message>
        <source>Unable to register to the Overseer server. The %s field must contain %d or less characters. 

Specify the correct information in %s field, and then try again.</source>
        <comment>61785</comment>
        <translation>Unable to register to the Overseer server. The %s field must contain %d or less characters. 

Specify the correct information in %s field, and then try again.</translation>
    </message>
    <message>
        <source>Unable to register to the Overseer server. The %s number is invalid. 

Specify the correct port number, and then try again.</source>
        <comment>61786</comment>
        <translation>Unable to register to the Overseer server. The %s number is invalid. 

Specify the correct port number, and then try again.</translation>
    </message>
    <message>
        <source>Registered with Overseer - Service not running</source>
        <comment>61787</comment>
        <translation>Registered with Overseer - Service not running</translation>
    </message>
    <message>
        <source>Unknow status</source>
        <comment>61788</comment>
        <translation>Unknow status</translation>
    </message>
    <message>
        <source>Unable to register to the Overseer server. Norvale Soft Management Communication Protocol Agent for Vigilor has been removed from Information Server. 

Install the ORQ Overseer Agent on the Information Server, and then try again.</source>
        <comment>61789</comment>
        <translation>Unable to register to the Overseer server. Norvale Soft Management Communication Protocol Agent for Vigilor has been removed from Information Server. 

Install the ORQ Overseer Agent on the Information Server, and then try again.</translation>
    </message>
    <message>
        <source>Unable to unregister from the Overseer server. The Norvale Soft Overseer Agent service is not running. 

Start the Norvale Soft Overseer Agent service from Windows Services, and then try again.</source>
        <comment>61790</comment>
        <translation>Unable to unregister from the Overseer server. The Norvale Soft Overseer Agent service is not running. 

Start the Norvale Soft Overseer Agent service from Windows Services, and then try again.</translation>
    </message>
    <message>
        <source>Norvale Soft Management Communication Protocol (ORQ) Overseer Agent is not installed on the Vigilor Information Server. 

For more information, refer to Overseer Agent Settings in the Online Help.
</source>
        <comment>61791</comment>
        <translation>Norvale Soft Management Communication Protocol (ORQ) Overseer Agent is not installed on the Vigilor Information Server. 

For more information, refer to Overseer Agent Settings in the Online Help.
</translation>
    </message>
    <message>
        <source>Help</source>
        <comment>61792</comment>
        <translation>Help</translation>
    </message>
    <message>
        <source>HTTP</source>
        <comment>61793</comment>
        <translation>HTTP</translation>
    </message>
    <message>
        <source>SOCKS4</source>
        <comment>61794</comment>
        <translation>SOCKS4</translation>
    </message>
    <message>
        <source>SOCKS5</source>
        <comment>61795</comment>
        <translation>SOCKS5</translation>
    </message>
    <message>
        <source>Program Version:</source>
        <comment>333</comment>
        <translation>Program Version:</translation>
    </message>
    <message>
        <source>Engine Version:</source>
        <comment>334</comment>
        <translation>Engine Version:</translation>
    </message>
    <message>
        <source>Pattern Version:</source>
        <comment>335</comment>
        <translation>Pattern Version:</translation>
    </message>
    <message>
        <source>Please select at least one target server before continuing.</source>
        <comment>336</comment>
        <translation>Please select at least one target server before continuing.</translation>
    </message>
    <message>
        <source>Information Server</source>
        <comment>337</comment>
        <translation>Information Server</translation>
    </message>
    <message>
        <source>N/A</source>
        <comment>3474</comment>
        <translation>N/A</translation>
    </message>
    <message>
        <source>No update files saved in the Information Server.
You need to download the newest program/engine/pattern files before deploying them.</source>
        <comment>3590</comment>
        <translation>No update files saved in the Information Server.
You need to download the newest program/engine/pattern files before deploying them.</translation>
    </message>
    <message>
        <source>Error: Failed to perform the deployment because some scanning jobs are still running.
Close all the scanning jobs and try again.</source>
        <comment>3595</comment>
        <translation>Error: Failed to perform the deployment because some scanning jobs are still running.
Close all the scanning jobs and try again.</translation>
    </message>
    <message>
        <source>Once you perform deployment, all the running tasks will be forced to stop. 
Do you want to deploy now?</source>
        <comment>3596</comment>
        <translation>Once you perform deployment, all the running tasks will be forced to stop. 
Do you want to deploy now?</translation>
    </message>
    <message>
        <source>Download Option</source>
        <comment>3624</comment>
        <translation>Download Option</translation>
    </message>
    <message>
        <source>Error: No response from server. Download failed.</source>
        <comment>3625</comment>
        <translation>Error: No response from server. Download failed.</translation>
    </message>
    <message>
        <source>%H:%M:%S</source>
        <comment>3626</comment>
        <translation>%H:%M:%S</translation>
    </message>
    <message>
        <source>%d bytes per second</source>
        <comment>3627</comment>
        <translation>%d bytes per second</translation>
    </message>
    <message>
        <source>Warning: Quitting a download might cause a deployment failure.
Do you really want to quit?</source>
        <comment>3628</comment>
        <translation>Warning: Quitting a download might cause a deployment failure.
Do you really want to quit?</translation>
    </message>
    <message>
        <source>Error: Failed to create socket.</source>
        <comment>3629</comment>
        <translation>Error: Failed to create socket.</translation>
    </message>
    <message>
        <source>Error: Failed to cancel the duplication process.</source>
        <comment>3630</comment>
        <translation>Error: Failed to cancel the duplication process.</translation>
    </message>
    <message>
        <source>Download complete. You can deploy updates to Normal Server now.</source>
        <comment>3631</comment>
        <translation>Download complete. You can deploy updates to Normal Server now.</translation>
    </message>
    <message>
        <source>Failed to update the following server(s):
%s</source>
        <comment>3632</comment>
        <translation>Failed to update the following server(s):
%s</translation>
    </message>
    <message>
        <source>Updating Information Server...
Please wait...</source>
        <comment>3633</comment>
        <translation>Updating Information Server...
Please wait...</translation>
    </message>
    <message>
        <source>Warning: No response from the target servers.
The update process will be terminated . To know which servers have been updated successfully, view the Vigilor logs. </source>
        <comment>3634</comment>
        <translation>Warning: No response from the target servers.
The update process will be terminated . To know which servers have been updated successfully, view the Vigilor logs. </translation>
    </message>
    <message>
        <source>Failed to rollback the following server(s):
%s</source>
        <comment>3635</comment>
        <translation>Failed to rollback the following server(s):
%s</translation>
    </message>
    <message>
        <source>You are about to update program files on Normal Servers of your network. Your local Management Console is not going to be updated at this time. If the Console has not yet been upgraded to the latest version, you need to manually update the Console files later on. Otherwise, some new features will not be supported.
Do the following:
1. Copy the admin.zip file under the Vigilor home directory at the following server(s): %s, and paste it to the console directory in the machine where the Console is installed. 
2. Extract the ZIP file and replace the original files. 
3. Re-start the Management Console. 
To view the program file version installed in your local server, click Help | About from the Vigilor main menu.
</source>
        <comment>3642</comment>
        <translation>You are about to update program files on Normal Servers of your network. Your local Management Console is not going to be updated at this time. If the Console has not yet been upgraded to the latest version, you need to manually update the Console files later on. Otherwise, some new features will not be supported.
Do the following:
1. Copy the admin.zip file under the Vigilor home directory at the following server(s): %s, and paste it to the console directory in the machine where the Console is installed. 
2. Extract the ZIP file and replace the original files. 
3. Re-start the Management Console. 
To view the program file version installed in your local server, click Help | About from the Vigilor main menu.
</translation>
    </message>
    <message>
        <source>&amp;Rollback</source>
        <comment>3648</comment>
        <translation>&amp;Rollback</translation>
    </message>
    <message>
        <source>Vigilor Program,Virus Pattern,Spyware Pattern,Virus Scan Engine(32 bit),Virus Scan Engine(64 bit),Virus Cleanup Template,Virus Cleanup Engine(32 bit),Virus Cleanup Engine(64 bit),Anti-rootkit Driver(32 bit),Virus Scan Engine(NW)</source>
        <comment>32786</comment>
        <translation>Vigilor Program,Virus Pattern,Spyware Pattern,Virus Scan Engine(32 bit),Virus Scan Engine(64 bit),Virus Cleanup Template,Virus Cleanup Engine(32 bit),Virus Cleanup Engine(64 bit),Anti-rootkit Driver(32 bit),Virus Scan Engine(NW)</translation>
    </message>
    <message>
        <source>Component,Version,Download Date</source>
        <comment>32787</comment>
        <translation>Component,Version,Download Date</translation>
    </message>
    <message>
        <source>Incorrect user name and/or password. Please type the correct user name and password.</source>
        <comment>338</comment>
        <translation>Incorrect user name and/or password. Please type the correct user name and password.</translation>
    </message>
    <message>
        <source>Incorrect GUID. Please type the correct GUID.</source>
        <comment>339</comment>
        <translation>Incorrect GUID. Please type the correct GUID.</translation>
    </message>
    <message>
        <source>Type User name and Password, or GUID for the target Normal Server.

 [%s]</source>
        <comment>341</comment>
        <translation>Type User name and Password, or GUID for the target Normal Server.

 [%s]</translation>
    </message>
    <message>
        <source>Microsoft Windows Network</source>
        <comment>3273</comment>
        <translation>Microsoft Windows Network</translation>
    </message>
    <message>
        <source>NetWare or compatible network</source>
        <comment>3274</comment>
        <translation>NetWare or compatible network</translation>
    </message>
    <message>
        <source>Vigilor detects the IP address is in incorrect format. To successfully connect to a server, you need to input the IP address in correct format.

For pure IP address, its format is written as four numbers separated by periods. Each number can be zero to 255. For example, 1.160.10.240 can be an IP address.

For IPX address, its format is written as two numbers. Each number can be from zero to 9, a to f. The first number is eight characters long and the second twelve characters long. For example, 3de10465.000000000001 can be an IPX address. </source>
        <comment>3636</comment>
        <translation>Vigilor detects the IP address is in incorrect format. To successfully connect to a server, you need to input the IP address in correct format.

For pure IP address, its format is written as four numbers separated by periods. Each number can be zero to 255. For example, 1.160.10.240 can be an IP address.

For IPX address, its format is written as two numbers. Each number can be from zero to 9, a to f. The first number is eight characters long and the second twelve characters long. For example, 3de10465.000000000001 can be an IPX address. </translation>
    </message>
    <message>
        <source>Add a normal server</source>
        <comment>32845</comment>
        <translation>Add a normal server</translation>
    </message>
    <message>
        <source>Move NS(s) to another IS</source>
        <comment>32849</comment>
        <translation>Move NS(s) to another IS</translation>
    </message>
    <message>
        <source>Error: Cannot add a user who is already in the temporary user list.</source>
        <comment>3477</comment>
        <translation>Error: Cannot add a user who is already in the temporary user list.</translation>
    </message>
    <message>
        <source>Error: Cannot add a user who is in the restricted user list.</source>
        <comment>3478</comment>
        <translation>Error: Cannot add a user who is in the restricted user list.</translation>
    </message>
    <message>
        <source>Error: Failed to set exception pattern list.
Notice that a pattern file whose name starts with AM_, WM_, XM_, PE_, and JAVA_ can not be temporarily excluded.</source>
        <comment>3507</comment>
        <translation>Error: Failed to set exception pattern list.
Notice that a pattern file whose name starts with AM_, WM_, XM_, PE_, and JAVA_ can not be temporarily excluded.</translation>
    </message>
    <message>
        <source>Error: Failed to set a deny write extension list.</source>
        <comment>3564</comment>
        <translation>Error: Failed to set a deny write extension list.</translation>
    </message>
    <message>
        <source>Error: Failed to add a deny write folder list.</source>
        <comment>3565</comment>
        <translation>Error: Failed to add a deny write folder list.</translation>
    </message>
    <message>
        <source>Error: Failed to add an exception folder.</source>
        <comment>3567</comment>
        <translation>Error: Failed to add an exception folder.</translation>
    </message>
    <message>
        <source>Error: Failed to add an exception file.</source>
        <comment>3568</comment>
        <translation>Error: Failed to add an exception file.</translation>
    </message>
    <message>
        <source>Vigilor has detected a virus in this file. It is identified to be a harmful virus. Click the right button on your mouse to take action against this file.<byte value="xd" />
</source>
        <comment>3294</comment>
        <translation>Vigilor has detected a virus in this file. It is identified to be a harmful virus. Click the right button on your mouse to take action against this file.</translation>
    </message>
    <message>
        <source>The scan server sends this message through the mail server you name. A cleaned file can be attached only when the file was cleaned and still exists.</source>
        <comment>3303</comment>
        <translation>The scan server sends this message through the mail server you name. A cleaned file can be attached only when the file was cleaned and still exists.</translation>
    </message>
    <message>
        <source>When the submitted file is received by the Specimen Desk, it will be scanned and/or analyzed. If the file is infected and can be cleaned, you will receive a cleaned copy of the file via return email. If it cannot be cleaned, the Specimen Desk will attempt to repair it within 24 hours and provide a new virus pattern patch file to you. (The pattern file is provided only if you have requested.)  You will also receive information about the virus and the status of how Specimen Desk's attempts to repair the file.</source>
        <comment>3310</comment>
        <translation>When the submitted file is received by the Specimen Desk, it will be scanned and/or analyzed. If the file is infected and can be cleaned, you will receive a cleaned copy of the file via return email. If it cannot be cleaned, the Specimen Desk will attempt to repair it within 24 hours and provide a new virus pattern patch file to you. (The pattern file is provided only if you have requested.)  You will also receive information about the virus and the status of how Specimen Desk's attempts to repair the file.</translation>
    </message>
    <message>
        <source>This file may be infected with other viruses. Do you still want to restore it to its original location?</source>
        <comment>3326</comment>
        <translation>This file may be infected with other viruses. Do you still want to restore it to its original location?</translation>
    </message>
    <message>
        <source>specimen-desk@example.invalid</source>
        <comment>3342</comment>
        <translation>specimen-desk@example.invalid</translation>
    </message>
    <message>
        <source>Note: This is a filtered domain.</source>
        <comment>1305</comment>
        <translation>Note: This is a filtered domain.</translation>
    </message>
    <message>
        <source>No response from the server [%s].</source>
        <comment>3411</comment>
        <translation>No response from the server [%s].</translation>
    </message>
    <message>
        <source>Error: Failed to add server (%s) to the default domain.</source>
        <comment>3414</comment>
        <translation>Error: Failed to add server (%s) to the default domain.</translation>
    </message>
    <message>
        <source>The server [%s] had already installed Vigilor software.</source>
        <comment>3417</comment>
        <translation>The server [%s] had already installed Vigilor software.</translation>
    </message>
    <message>
        <source>The server [%s] you selected have been in the server tree list already.</source>
        <comment>3428</comment>
        <translation>The server [%s] you selected have been in the server tree list already.</translation>
    </message>
    <message>
        <source>Upgrade Server(s) List</source>
        <comment>3432</comment>
        <translation>Upgrade Server(s) List</translation>
    </message>
    <message>
        <source>Error: Server [%s] is currently being managed by another Information Server. A Normal Server can only be managed by one IS at one time.</source>
        <comment>3448</comment>
        <translation>Error: Server [%s] is currently being managed by another Information Server. A Normal Server can only be managed by one IS at one time.</translation>
    </message>
    <message>
        <source>No response from server [%s].</source>
        <comment>3613</comment>
        <translation>No response from server [%s].</translation>
    </message>
    <message>
        <source>Pinging server [%s], waiting for response...</source>
        <comment>3618</comment>
        <translation>Pinging server [%s], waiting for response...</translation>
    </message>
    <message>
        <source>The IP address [%s] you assign for server [%s] is mapped to server [%s]. Press 'Yes' to connect to server [%s], or press 'No' to cancel.</source>
        <comment>3623</comment>
        <translation>The IP address [%s] you assign for server [%s] is mapped to server [%s]. Press 'Yes' to connect to server [%s], or press 'No' to cancel.</translation>
    </message>
    <message>
        <source>Error: Server [%s] is a SOHO version Normal Server and it can only be managed by its local Information Server.</source>
        <comment>3659</comment>
        <translation>Error: Server [%s] is a SOHO version Normal Server and it can only be managed by its local Information Server.</translation>
    </message>
    <message>
        <source>Error: Failed to move the NS to another domain.</source>
        <comment>3661</comment>
        <translation>Error: Failed to move the NS to another domain.</translation>
    </message>
    <message>
        <source>Are you sure you want to move Normal Server [%s] to another domain [%s]?</source>
        <comment>3662</comment>
        <translation>Are you sure you want to move Normal Server [%s] to another domain [%s]?</translation>
    </message>
    <message>
        <source>Do you really want to delete the domain [%s]?</source>
        <comment>134</comment>
        <translation>Do you really want to delete the domain [%s]?</translation>
    </message>
    <message>
        <source>The Information Server data was backed up successfully.</source>
        <comment>371</comment>
        <translation>The Information Server data was backed up successfully.</translation>
    </message>
    <message>
        <source>The Information Server was restored successfully.</source>
        <comment>372</comment>
        <translation>The Information Server was restored successfully.</translation>
    </message>
    <message>
        <source>The Normal Server [%s] already exists.</source>
        <comment>3352</comment>
        <translation>The Normal Server [%s] already exists.</translation>
    </message>
    <message>
        <source>Cannot drop on this item.</source>
        <comment>3400</comment>
        <translation>Cannot drop on this item.</translation>
    </message>
    <message>
        <source>Are you sure you want to uninstall Vigilor software from the server [%s]?
For Windows Server 2003, please restart the server after complete uninstallation.</source>
        <comment>3404</comment>
        <translation>Are you sure you want to uninstall Vigilor software from the server [%s]?
For Windows Server 2003, please restart the server after complete uninstallation.</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <comment>3408</comment>
        <translation>Please wait...</translation>
    </message>
    <message>
        <source>Default</source>
        <comment>3412</comment>
        <translation>Default</translation>
    </message>
    <message>
        <source>You can only delete empty domain(s).</source>
        <comment>3418</comment>
        <translation>You can only delete empty domain(s).</translation>
    </message>
    <message>
        <source>Are you sure you want to delete Vigilor program from the server [%s]?</source>
        <comment>3453</comment>
        <translation>Are you sure you want to delete Vigilor program from the server [%s]?</translation>
    </message>
    <message>
        <source>Error: The version of Vigilor saved in the target server is different  from that in the source server. Please upgrade the older server and try again.</source>
        <comment>3473</comment>
        <translation>Error: The version of Vigilor saved in the target server is different  from that in the source server. Please upgrade the older server and try again.</translation>
    </message>
    <message>
        <source>Error: Failed to install Vigilor.</source>
        <comment>3479</comment>
        <translation>Error: Failed to install Vigilor.</translation>
    </message>
    <message>
        <source>Error: Failed to uninstall the server.</source>
        <comment>3574</comment>
        <translation>Error: Failed to uninstall the server.</translation>
    </message>
    <message>
        <source>Error: Failed to set the Information Server for backup configuration.</source>
        <comment>3575</comment>
        <translation>Error: Failed to set the Information Server for backup configuration.</translation>
    </message>
    <message>
        <source>Error: Failed to back-up the Information Server.</source>
        <comment>3576</comment>
        <translation>Error: Failed to back-up the Information Server.</translation>
    </message>
    <message>
        <source>Warning: A previous backup file found in this folder.
Do you wish to overwrite it?</source>
        <comment>3592</comment>
        <translation>Warning: A previous backup file found in this folder.
Do you wish to overwrite it?</translation>
    </message>
    <message>
        <source>Wait for uninstalling server [%s]...</source>
        <comment>3597</comment>
        <translation>Wait for uninstalling server [%s]...</translation>
    </message>
    <message>
        <source>Please reboot the remote system to make the upgrade process successful.</source>
        <comment>3609</comment>
        <translation>Please reboot the remote system to make the upgrade process successful.</translation>
    </message>
    <message>
        <source>To perform a remote operation, Vigilor first chooses a NS from the domain chosen as a source server and copies files and configuration to the target server(s).

The server [%s] is the source server for remote operation. Before continuing, make sure its configuration setting is correct. Press Cancel to abort the process, or click OK to continue.</source>
        <comment>3612</comment>
        <translation>To perform a remote operation, Vigilor first chooses a NS from the domain chosen as a source server and copies files and configuration to the target server(s).

The server [%s] is the source server for remote operation. Before continuing, make sure its configuration setting is correct. Press Cancel to abort the process, or click OK to continue.</translation>
    </message>
    <message>
        <source>The socket connection times out. The servers might lose connection with the Management Console, or the network 
 traffic is currently busy. View the Vigilor IS logs for
 remote operation results. 
The default timeout setting is 10 minute per server. You can 
manually change the setting in the admin.ini file if your network traffic is busy. See the Vigilor online Help for more information. 
</source>
        <comment>3644</comment>
        <translation>The socket connection times out. The servers might lose connection with the Management Console, or the network 
 traffic is currently busy. View the Vigilor IS logs for
 remote operation results. 
The default timeout setting is 10 minute per server. You can 
manually change the setting in the admin.ini file if your network traffic is busy. See the Vigilor online Help for more information. 
</translation>
    </message>
    <message>
        <source>An outbreak prevention policy is currently applied. You cannot uninstall the Normal Server until either the policy is stopped at the Overseer Management Console, or the policy expires.</source>
        <comment>3681</comment>
        <translation>An outbreak prevention policy is currently applied. You cannot uninstall the Normal Server until either the policy is stopped at the Overseer Management Console, or the policy expires.</translation>
    </message>
    <message>
        <source>Modify Tasks</source>
        <comment>3261</comment>
        <translation>Modify Tasks</translation>
    </message>
    <message>
        <source>&amp;Modify</source>
        <comment>3262</comment>
        <translation>&amp;Modify</translation>
    </message>
    <message>
        <source>Invalid task name.</source>
        <comment>3264</comment>
        <translation>Invalid task name.</translation>
    </message>
    <message>
        <source>Error: Failed to create a new task.</source>
        <comment>3266</comment>
        <translation>Error: Failed to create a new task.</translation>
    </message>
    <message>
        <source>The length of printer device name exceeded maximum length.</source>
        <comment>3270</comment>
        <translation>The length of printer device name exceeded maximum length.</translation>
    </message>
    <message>
        <source>Wizard Guide</source>
        <comment>3279</comment>
        <translation>Wizard Guide</translation>
    </message>
    <message>
        <source>Task Information</source>
        <comment>3280</comment>
        <translation>Task Information</translation>
    </message>
    <message>
        <source>Step %d: %s</source>
        <comment>3281</comment>
        <translation>Step %d: %s</translation>
    </message>
    <message>
        <source>Step %d - %d: %s</source>
        <comment>3282</comment>
        <translation>Step %d - %d: %s</translation>
    </message>
    <message>
        <source>Error: The task name is in use. Please change.</source>
        <comment>3461</comment>
        <translation>Error: The task name is in use. Please change.</translation>
    </message>
    <message>
        <source>Error: Failed to perform a scanning option right now. You need to select at least one folder for the server [%s] before performing a scanning job.</source>
        <comment>3462</comment>
        <translation>Error: Failed to perform a scanning option right now. You need to select at least one folder for the server [%s] before performing a scanning job.</translation>
    </message>
    <message>
        <source>Please select at least one category before continuing.</source>
        <comment>3510</comment>
        <translation>Please select at least one category before continuing.</translation>
    </message>
    <message>
        <source>Please enter an integer between 0 and 10000.</source>
        <comment>3511</comment>
        <translation>Please enter an integer between 0 and 10000.</translation>
    </message>
    <message>
        <source>Error: Failed to create a task to the following servers:
%s</source>
        <comment>3594</comment>
        <translation>Error: Failed to create a task to the following servers:
%s</translation>
    </message>
    <message>
        <source>Deploy</source>
        <comment>3643</comment>
        <translation>Deploy</translation>
    </message>
    <message>
        <source>Error: The task name is for default task. Please change.
</source>
        <comment>3645</comment>
        <translation>Error: The task name is for default task. Please change.
</translation>
    </message>
    <message>
        <source>Run statistics</source>
        <comment>57640</comment>
        <translation>Run statistics</translation>
    </message>
    <message>
        <source>Print logs</source>
        <comment>57641</comment>
        <translation>Print logs</translation>
    </message>
    <message>
        <source>Export logs</source>
        <comment>57642</comment>
        <translation>Export logs</translation>
    </message>
    <message>
        <source>Purge logs</source>
        <comment>57643</comment>
        <translation>Purge logs</translation>
    </message>
    <message>
        <source>&amp;Add  #%d  task item</source>
        <comment>57644</comment>
        <translation>&amp;Add  #%d  task item</translation>
    </message>
    <message>
        <source>Real-time Scan setting</source>
        <comment>61245</comment>
        <translation>Real-time Scan setting</translation>
    </message>
    <message>
        <source>Please enter an integer.</source>
        <comment>61712</comment>
        <translation>Please enter an integer.</translation>
    </message>
    <message>
        <source>"To" date must be after "From" date.</source>
        <comment>108</comment>
        <translation>"To" date must be after "From" date.</translation>
    </message>
    <message>
        <source>"From" date must be before "To" date.</source>
        <comment>109</comment>
        <translation>"From" date must be before "To" date.</translation>
    </message>
    <message>
        <source>Type User name and Password, or GUID for the target Information Server.

 [%s]</source>
        <comment>340</comment>
        <translation>Type User name and Password, or GUID for the target Information Server.

 [%s]</translation>
    </message>
    <message>
        <source>Times New Roman</source>
        <comment>3475</comment>
        <translation>Times New Roman</translation>
    </message>
    <message>
        <source>Wait for moving NS [%s] to another IS [%s]...</source>
        <comment>3650</comment>
        <translation>Wait for moving NS [%s] to another IS [%s]...</translation>
    </message>
    <message>
        <source>Error: Failed to move the NS to another IS.</source>
        <comment>3651</comment>
        <translation>Error: Failed to move the NS to another IS.</translation>
    </message>
    <message>
        <source>Are you sure you want to move Normal Server [%s] to another Information Server [%s]?</source>
        <comment>3652</comment>
        <translation>Are you sure you want to move Normal Server [%s] to another Information Server [%s]?</translation>
    </message>
    <message>
        <source>Remote Upgrade Progress</source>
        <comment>3434</comment>
        <translation>Remote Upgrade Progress</translation>
    </message>
    <message>
        <source>Date,Time,Console,Source Server,Target Server,Action,Result</source>
        <comment>3480</comment>
        <translation>Date,Time,Console,Source Server,Target Server,Action,Result</translation>
    </message>
    <message>
        <source>View Information Server Log</source>
        <comment>3491</comment>
        <translation>View Information Server Log</translation>
    </message>
    <message>
        <source>Please make sure the older version console program running on target server(s) is closed. Otherwise, the upgrade process will fail.</source>
        <comment>3509</comment>
        <translation>Please make sure the older version console program running on target server(s) is closed. Otherwise, the upgrade process will fail.</translation>
    </message>
    <message>
        <source>Upgrade failed. While upgrading multiple Normal Servers, make sure the server that functions as Information Server is not selected. Vigilor can only upgrade the Information Server when all its Normal Servers have been upgraded. If you want to upgrade only some of its Normal Servers, exclude the Information Server from the right pane.</source>
        <comment>3593</comment>
        <translation>Upgrade failed. While upgrading multiple Normal Servers, make sure the server that functions as Information Server is not selected. Vigilor can only upgrade the Information Server when all its Normal Servers have been upgraded. If you want to upgrade only some of its Normal Servers, exclude the Information Server from the right pane.</translation>
    </message>
    <message>
        <source>Error: Failed to upgrade Vigilor.</source>
        <comment>3599</comment>
        <translation>Error: Failed to upgrade Vigilor.</translation>
    </message>
    <message>
        <source>Because at least one of Vigilor servers installed with previous version cannot be upgraded, Vigilor will not upgrade its Information Server [%s]. This is to preserve the management ability over the previous version.</source>
        <comment>3614</comment>
        <translation>Because at least one of Vigilor servers installed with previous version cannot be upgraded, Vigilor will not upgrade its Information Server [%s]. This is to preserve the management ability over the previous version.</translation>
    </message>
    <message>
        <source>Please wait while removing the Information Server...</source>
        <comment>331</comment>
        <translation>Please wait while removing the Information Server...</translation>
    </message>
    <message>
        <source>Error: Failed to remove Information Server because some scanning jobs are still running.
Close all the scanning jobs and try again.</source>
        <comment>3421</comment>
        <translation>Error: Failed to remove Information Server because some scanning jobs are still running.
Close all the scanning jobs and try again.</translation>
    </message>
    <message>
        <source>Error: More than one Management Console are connected to this Information Server. Please close other Management Consoles and try again.</source>
        <comment>3466</comment>
        <translation>Error: More than one Management Console are connected to this Information Server. Please close other Management Consoles and try again.</translation>
    </message>
    <message>
        <source>Error: Target server uses a different language type from the current information server. Please select another target server that uses the same language type.</source>
        <comment>3608</comment>
        <translation>Error: Target server uses a different language type from the current information server. Please select another target server that uses the same language type.</translation>
    </message>
    <message>
        <source>If you move the Information Server to another machine, Normal Servers in the IS domain running Novell NetWare may lose connection. We recommend you reinstall the IS on the new machine and then move all the Normal Servers to the newly installed IS.</source>
        <comment>3665</comment>
        <translation>If you move the Information Server to another machine, Normal Servers in the IS domain running Novell NetWare may lose connection. We recommend you reinstall the IS on the new machine and then move all the Normal Servers to the newly installed IS.</translation>
    </message>
    <message>
        <source>Norvale Soft Overseer Agent for Vigilor is installed.
Please uninstall it first.</source>
        <comment>3680</comment>
        <translation>Norvale Soft Overseer Agent for Vigilor is installed.
Please uninstall it first.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Console</source>
        <translation>&amp;Console</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>Con&amp;figure</source>
        <translation>Con&amp;figure</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>&amp;Do</source>
        <translation>&amp;Do</translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Select IP from the list</source>
        <translation>Select IP from the list</translation>
    </message>
    <message>
        <source>Error: The password is too long.</source>
        <translation>Error: The password is too long.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>CSV Files (*.CSV)</source>
        <translation>CSV Files (*.CSV)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source> Bypass</source>
        <translation> Bypass</translation>
    </message>
    <message>
        <source> Delete</source>
        <translation> Delete</translation>
    </message>
    <message>
        <source> Rename</source>
        <translation> Rename</translation>
    </message>
    <message>
        <source> Quarantine</source>
        <translation> Quarantine</translation>
    </message>
    <message>
        <source> Clean</source>
        <translation> Clean</translation>
    </message>
    <message>
        <source>Error: Data in "%1" exceed maximum buffer length. [%2] and the entries after it do not fit.</source>
        <translation>Error: Data in "%1" exceed maximum buffer length. [%2] and the entries after it do not fit.</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Attribute Name</source>
        <translation>Attribute Name</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>All dates</source>
        <translation>All dates</translation>
    </message>
    <message>
        <source>Past 24 hours</source>
        <translation>Past 24 hours</translation>
    </message>
    <message>
        <source>Past 7 days</source>
        <translation>Past 7 days</translation>
    </message>
    <message>
        <source>Past One month</source>
        <translation>Past One month</translation>
    </message>
    <message>
        <source>&amp;Virus/Malware</source>
        <translation>&amp;Virus/Malware</translation>
    </message>
    <message>
        <source>&amp;Infections</source>
        <translation>&amp;Infections</translation>
    </message>
    <message>
        <source>&amp;Spyware/Grayware</source>
        <translation>&amp;Spyware/Grayware</translation>
    </message>
    <message>
        <source>S&amp;can summary</source>
        <translation>S&amp;can summary</translation>
    </message>
    <message>
        <source>S&amp;ystem</source>
        <translation>S&amp;ystem</translation>
    </message>
    <message>
        <source>&amp;Update</source>
        <translation>&amp;Update</translation>
    </message>
    <message>
        <source>&amp;Alert</source>
        <translation>&amp;Alert</translation>
    </message>
    <message>
        <source>&amp;Task</source>
        <translation>&amp;Task</translation>
    </message>
    <message>
        <source>Sub&amp;mit</source>
        <translation>Sub&amp;mit</translation>
    </message>
</context>
<context>
    <name>ScanNow</name>
    <message>
        <source>Error: Failed to set scan now configuration for the server [%1].</source>
        <translation>Error: Failed to set scan now configuration for the server [%1].</translation>
    </message>
    <message>
        <source>Error: Failed to perform a scanning option right now. You need to select at least one folder for the server [%1] before performing a scanning job.</source>
        <translation>Error: Failed to perform a scanning option right now. You need to select at least one folder for the server [%1] before performing a scanning job.</translation>
    </message>
    <message>
        <source>Error: The following server(s) can not perform a scan-now scanning.<byte value="xd" />
<byte value="xd" />
 %1</source>
        <translation>Error: The following server(s) can not perform a scan-now scanning.<byte value="xd" />
<byte value="xd" />
 %1</translation>
    </message>
</context>
<context>
    <name>ServerTreeView</name>
    <message>
        <source>&amp;Add New Domain</source>
        <translation>&amp;Add New Domain</translation>
    </message>
    <message>
        <source>&amp;Rename Domain</source>
        <translation>&amp;Rename Domain</translation>
    </message>
    <message>
        <source>&amp;Delete Domain</source>
        <translation>&amp;Delete Domain</translation>
    </message>
    <message>
        <source>&amp;Install New VGLR(s)</source>
        <translation>&amp;Install New VGLR(s)</translation>
    </message>
    <message>
        <source>&amp;Uninstall Vigilor</source>
        <translation>&amp;Uninstall Vigilor</translation>
    </message>
    <message>
        <source>Dele&amp;te Vigilor</source>
        <translation>Dele&amp;te Vigilor</translation>
    </message>
    <message>
        <source>Restart Normal &amp;Server</source>
        <translation>Restart Normal &amp;Server</translation>
    </message>
    <message>
        <source>Device &amp;List</source>
        <translation>Device &amp;List</translation>
    </message>
    <message>
        <source>Refres&amp;h</source>
        <translation>Refres&amp;h</translation>
    </message>
</context>
<context>
    <name>SystemMessages</name>
    <message>
        <source>Incorrect function.</source>
        <comment>1</comment>
        <translation>Incorrect function.</translation>
    </message>
    <message>
        <source>The system cannot find the file specified.</source>
        <comment>2</comment>
        <translation>The system cannot find the file specified.</translation>
    </message>
    <message>
        <source>The system cannot find the path specified.</source>
        <comment>3</comment>
        <translation>The system cannot find the path specified.</translation>
    </message>
    <message>
        <source>Access is denied.</source>
        <comment>5</comment>
        <translation>Access is denied.</translation>
    </message>
    <message>
        <source>The handle is invalid.</source>
        <comment>6</comment>
        <translation>The handle is invalid.</translation>
    </message>
    <message>
        <source>Not enough memory is available.</source>
        <comment>8</comment>
        <translation>Not enough memory is available.</translation>
    </message>
    <message>
        <source>The file is being used by another process.</source>
        <comment>32</comment>
        <translation>The file is being used by another process.</translation>
    </message>
    <message>
        <source>The network path was not found.</source>
        <comment>53</comment>
        <translation>The network path was not found.</translation>
    </message>
    <message>
        <source>The network name is no longer available.</source>
        <comment>64</comment>
        <translation>The network name is no longer available.</translation>
    </message>
    <message>
        <source>The network name cannot be found.</source>
        <comment>67</comment>
        <translation>The network name cannot be found.</translation>
    </message>
    <message>
        <source>The network password is not correct.</source>
        <comment>86</comment>
        <translation>The network password is not correct.</translation>
    </message>
    <message>
        <source>The parameter is incorrect.</source>
        <comment>87</comment>
        <translation>The parameter is incorrect.</translation>
    </message>
    <message>
        <source>There is not enough space on the disk.</source>
        <comment>112</comment>
        <translation>There is not enough space on the disk.</translation>
    </message>
    <message>
        <source>The user name or password is incorrect.</source>
        <comment>1326</comment>
        <translation>The user name or password is incorrect.</translation>
    </message>
    <message>
        <source>The RPC server is unavailable.</source>
        <comment>1722</comment>
        <translation>The RPC server is unavailable.</translation>
    </message>
    <message>
        <source>The remote procedure call failed.</source>
        <comment>1726</comment>
        <translation>The remote procedure call failed.</translation>
    </message>
    <message>
        <source>The connection was ended by the software of this computer.</source>
        <comment>10053</comment>
        <translation>The connection was ended by the software of this computer.</translation>
    </message>
    <message>
        <source>The connection was closed by the remote host.</source>
        <comment>10054</comment>
        <translation>The connection was closed by the remote host.</translation>
    </message>
    <message>
        <source>The connection attempt failed because the other side did not answer in time.</source>
        <comment>10060</comment>
        <translation>The connection attempt failed because the other side did not answer in time.</translation>
    </message>
    <message>
        <source>No connection could be made because the target computer refused it.</source>
        <comment>10061</comment>
        <translation>No connection could be made because the target computer refused it.</translation>
    </message>
    <message>
        <source>The host cannot be reached.</source>
        <comment>10065</comment>
        <translation>The host cannot be reached.</translation>
    </message>
</context>
<context>
    <name>TreeRefresher</name>
    <message>
        <source>The network communication between the Management Console and Information Server is disconnected. Or the Information Server itself is busy so and is not able to display the server tree. Please check the environment and try again.</source>
        <translation>The network communication between the Management Console and Information Server is disconnected. Or the Information Server itself is busy so and is not able to display the server tree. Please check the environment and try again.</translation>
    </message>
</context>
<context>
    <name>vg::console::AboutDialog</name>
    <message>
        <source>About Vigilor Management Console</source>
        <translation>About Vigilor Management Console</translation>
    </message>
    <message>
        <source>&amp;Tech Support...</source>
        <translation>&amp;Tech Support...</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>vg::console::AdminPasswordDialog</name>
    <message>
        <source>Enter Administrator Password</source>
        <translation>Enter Administrator Password</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;User name:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
</context>
<context>
    <name>vg::console::CAddExtensionDlg</name>
    <message>
        <source>Add Program File Extension</source>
        <translation>Add Program File Extension</translation>
    </message>
    <message>
        <source>Type the file extension:</source>
        <translation>Type the file extension:</translation>
    </message>
    <message>
        <source>Use a semicolon (;) to separate multiple file extensions</source>
        <translation>Use a semicolon (;) to separate multiple file extensions</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CAddFilerWithFQDN</name>
    <message>
        <source>Add Device</source>
        <translation>Add Device</translation>
    </message>
    <message>
        <source>De&amp;vice name or IP address:</source>
        <translation>De&amp;vice name or IP address:</translation>
    </message>
    <message>
        <source>Full Quality Do&amp;main Name (FQDN)</source>
        <translation>Full Quality Do&amp;main Name (FQDN)</translation>
    </message>
    <message>
        <source>C&amp;heck</source>
        <translation>C&amp;heck</translation>
    </message>
    <message>
        <source>Device mode:</source>
        <translation>Device mode:</translation>
    </message>
    <message>
        <source>Selected IP address:</source>
        <translation>Selected IP address:</translation>
    </message>
    <message>
        <source>&amp;Domain name:</source>
        <translation>&amp;Domain name:</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;User name:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Unable to resolve the FQDN [%1]</source>
        <translation>Unable to resolve the FQDN [%1]</translation>
    </message>
</context>
<context>
    <name>vg::console::CBrowseDirDlg</name>
    <message>
        <source>Add Drives and/or Directories</source>
        <translation>Add Drives and/or Directories</translation>
    </message>
    <message>
        <source>Server Name:</source>
        <translation>Server Name:</translation>
    </message>
    <message>
        <source>&amp;Selected Scan Folder:</source>
        <translation>&amp;Selected Scan Folder:</translation>
    </message>
    <message>
        <source>&amp;Previous</source>
        <translation>&amp;Previous</translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation>&amp;Next</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Select directories/files to scan:</source>
        <translation>&amp;Select directories/files to scan:</translation>
    </message>
    <message>
        <source>&amp;Selected Log Folder:</source>
        <translation>&amp;Selected Log Folder:</translation>
    </message>
    <message>
        <source>Select driver(s) and/or directory(s):</source>
        <translation>Select driver(s) and/or directory(s):</translation>
    </message>
    <message>
        <source>Select destination directory</source>
        <translation>Select destination directory</translation>
    </message>
    <message>
        <source>Excluding Directories from Deny Write</source>
        <translation>Excluding Directories from Deny Write</translation>
    </message>
    <message>
        <source>Exclude Directories from Scanning:</source>
        <translation>Exclude Directories from Scanning:</translation>
    </message>
    <message>
        <source>Select driver(s) and/or directory(s) to exclude:</source>
        <translation>Select driver(s) and/or directory(s) to exclude:</translation>
    </message>
    <message>
        <source>Exclude folders from Deny Write:</source>
        <translation>Exclude folders from Deny Write:</translation>
    </message>
    <message>
        <source>Exclude folders from scanning:</source>
        <translation>Exclude folders from scanning:</translation>
    </message>
    <message>
        <source>Setting Directories as Deny Write</source>
        <translation>Setting Directories as Deny Write</translation>
    </message>
    <message>
        <source>Select directory(s) to deny write capability:</source>
        <translation>Select directory(s) to deny write capability:</translation>
    </message>
    <message>
        <source>Set a drive or directory as Deny Write:</source>
        <translation>Set a drive or directory as Deny Write:</translation>
    </message>
    <message>
        <source>Select Quarantine Directory:</source>
        <translation>Select Quarantine Directory:</translation>
    </message>
    <message>
        <source>Select Backup Directory:</source>
        <translation>Select Backup Directory:</translation>
    </message>
    <message>
        <source>Excluding Files from Deny Write</source>
        <translation>Excluding Files from Deny Write</translation>
    </message>
    <message>
        <source>Exclude Files from Scanning:</source>
        <translation>Exclude Files from Scanning:</translation>
    </message>
    <message>
        <source>Select files/directories to exclude:</source>
        <translation>Select files/directories to exclude:</translation>
    </message>
    <message>
        <source>Exclude a file from Deny Write:</source>
        <translation>Exclude a file from Deny Write:</translation>
    </message>
    <message>
        <source>Exclude a file from scanning:</source>
        <translation>Exclude a file from scanning:</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>Select File</translation>
    </message>
    <message>
        <source>Or &amp;select the file from the browser tree below:</source>
        <translation>Or &amp;select the file from the browser tree below:</translation>
    </message>
    <message>
        <source>Type the filename that you want to select:</source>
        <translation>Type the filename that you want to select:</translation>
    </message>
    <message>
        <source>The file name(s) are too long for the destination folder.You can shorten the
file name(s) or path and try again; total path limit is 256 characters.</source>
        <translation>The file name(s) are too long for the destination folder.You can shorten the
file name(s) or path and try again; total path limit is 256 characters.</translation>
    </message>
    <message>
        <source>Destination path too long</source>
        <translation>Destination path too long</translation>
    </message>
    <message>
        <source>Error: Failed to perform a scanning option right now. You need to select at least one folder for the server [%1] before performing a scanning job.</source>
        <translation>Error: Failed to perform a scanning option right now. You need to select at least one folder for the server [%1] before performing a scanning job.</translation>
    </message>
    <message>
        <source>Select a file (folder) before continuing.</source>
        <translation>Select a file (folder) before continuing.</translation>
    </message>
    <message>
        <source>Warning. '*' character is not supported!</source>
        <translation>Warning. '*' character is not supported!</translation>
    </message>
</context>
<context>
    <name>vg::console::CComfirmActDlg</name>
    <message>
        <source>Confirmation</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>Yes to &amp;All</source>
        <translation>Yes to &amp;All</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CCompFileAdv</name>
    <message>
        <source>Compressed Files Advanced Settings</source>
        <translation>Compressed Files Advanced Settings</translation>
    </message>
    <message>
        <source>Compressed file scan options</source>
        <translation>Compressed file scan options</translation>
    </message>
    <message>
        <source>Do not scan compressed files when:</source>
        <translation>Do not scan compressed files when:</translation>
    </message>
    <message>
        <source>Ex&amp;tracted file count exceeds</source>
        <translation>Ex&amp;tracted file count exceeds</translation>
    </message>
    <message>
        <source>files.</source>
        <translation>files.</translation>
    </message>
    <message>
        <source>Ext&amp;racted file size is</source>
        <translation>Ext&amp;racted file size is</translation>
    </message>
    <message>
        <source>times the compressed file size.</source>
        <translation>times the compressed file size.</translation>
    </message>
    <message>
        <source>Extracted file &amp;size exceeds</source>
        <translation>Extracted file &amp;size exceeds</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>&amp;Default</source>
        <translation>&amp;Default</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CDebugManagerDlg</name>
    <message>
        <source>Debug Log Management</source>
        <translation>Debug Log Management</translation>
    </message>
    <message>
        <source>&amp;Enable debug log</source>
        <translation>&amp;Enable debug log</translation>
    </message>
    <message>
        <source>Trace type</source>
        <translation>Trace type</translation>
    </message>
    <message>
        <source>Trace e&amp;rror messages only</source>
        <translation>Trace e&amp;rror messages only</translation>
    </message>
    <message>
        <source>Trace a&amp;ll messages</source>
        <translation>Trace a&amp;ll messages</translation>
    </message>
    <message>
        <source>Components</source>
        <translation>Components</translation>
    </message>
    <message>
        <source>&amp;Management Console</source>
        <translation>&amp;Management Console</translation>
    </message>
    <message>
        <source>&amp;Normal Server</source>
        <translation>&amp;Normal Server</translation>
    </message>
    <message>
        <source>Informa&amp;tion Server</source>
        <translation>Informa&amp;tion Server</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>&amp;Output to the debug monitor</source>
        <translation>&amp;Output to the debug monitor</translation>
    </message>
    <message>
        <source>Output to a debug &amp;file</source>
        <translation>Output to a debug &amp;file</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>&amp;Directory:</source>
        <translation>&amp;Directory:</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CDlgDeployConfig</name>
    <message>
        <source>Deploy Option</source>
        <translation>Deploy Option</translation>
    </message>
    <message>
        <source>Automatically deploy the downloaded updates by configuring a scheduled task. Click Existing Task to choose a task you have created, or click New Task to create a new one.</source>
        <translation>Automatically deploy the downloaded updates by configuring a scheduled task. Click Existing Task to choose a task you have created, or click New Task to create a new one.</translation>
    </message>
    <message>
        <source>&amp;Existing task</source>
        <translation>&amp;Existing task</translation>
    </message>
    <message>
        <source>&amp;New task</source>
        <translation>&amp;New task</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CDlgMultExpand</name>
    <message>
        <source>Add Other Server(s)</source>
        <translation>Add Other Server(s)</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Drive</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>&amp;Modify</source>
        <translation>&amp;Modify</translation>
    </message>
    <message>
        <source>&amp;No interaction</source>
        <translation>&amp;No interaction</translation>
    </message>
    <message>
        <source>&amp;Start</source>
        <translation>&amp;Start</translation>
    </message>
</context>
<context>
    <name>vg::console::CDlg_UpdateOption</name>
    <message>
        <source>Download Source</source>
        <translation>Download Source</translation>
    </message>
    <message>
        <source>Proxy Setting</source>
        <translation>Proxy Setting</translation>
    </message>
    <message>
        <source>Schedule Setting</source>
        <translation>Schedule Setting</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Internet</source>
        <translation>&amp;Internet</translation>
    </message>
    <message>
        <source>&amp;From a local or network drive</source>
        <translation>&amp;From a local or network drive</translation>
    </message>
    <message>
        <source>Path:</source>
        <translation>Path:</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>&amp;Connect to the Internet through a proxy server.</source>
        <translation>&amp;Connect to the Internet through a proxy server.</translation>
    </message>
    <message>
        <source>Proxy server:</source>
        <translation>Proxy server:</translation>
    </message>
    <message>
        <source>Port:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>Protocol:</source>
        <translation>Protocol:</translation>
    </message>
    <message>
        <source>AM</source>
        <translation>AM</translation>
    </message>
    <message>
        <source>PM</source>
        <translation>PM</translation>
    </message>
    <message>
        <source>Frequency:</source>
        <translation>Frequency:</translation>
    </message>
    <message>
        <source>Start time:</source>
        <translation>Start time:</translation>
    </message>
    <message>
        <source>&amp;Retry</source>
        <translation>&amp;Retry</translation>
    </message>
    <message>
        <source>Times:</source>
        <translation>Times:</translation>
    </message>
    <message>
        <source>Interval (minutes):</source>
        <translation>Interval (minutes):</translation>
    </message>
</context>
<context>
    <name>vg::console::CDownloadStatusDlg</name>
    <message>
        <source>Initializing.....</source>
        <translation>Initializing.....</translation>
    </message>
    <message>
        <source>Downloading files.....</source>
        <translation>Downloading files.....</translation>
    </message>
    <message>
        <source>Estimated time left:</source>
        <translation>Estimated time left:</translation>
    </message>
    <message>
        <source>Transfer rate:</source>
        <translation>Transfer rate:</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CFileExtensionDlg</name>
    <message>
        <source>Select Files for Scanning</source>
        <translation>Select Files for Scanning</translation>
    </message>
    <message>
        <source>Enter the file extensions that you want to scan:</source>
        <translation>Enter the file extensions that you want to scan:</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Add...</source>
        <translation>&amp;Add...</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>De&amp;fault</source>
        <translation>De&amp;fault</translation>
    </message>
</context>
<context>
    <name>vg::console::CFilerListDlg</name>
    <message>
        <source>Device List</source>
        <translation>Device List</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Add</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>&amp;Logon Info</source>
        <translation>&amp;Logon Info</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Are you sure you want to remove the selected Device(s) or Cluster-Mode AV Connector?</source>
        <translation>Are you sure you want to remove the selected Device(s) or Cluster-Mode AV Connector?</translation>
    </message>
    <message>
        <source>Remove device or Cluster-Mode AV Connector</source>
        <translation>Remove device or Cluster-Mode AV Connector</translation>
    </message>
    <message>
        <source>Error: Failed to remove the device(s) or Cluster-Mode AV Connector from the Scan Server.</source>
        <translation>Error: Failed to remove the device(s) or Cluster-Mode AV Connector from the Scan Server.</translation>
    </message>
    <message>
        <source>Error: Failed to remove the device(s) or Cluster-Mode AV Connector from the Scan Server - %1.</source>
        <translation>Error: Failed to remove the device(s) or Cluster-Mode AV Connector from the Scan Server - %1.</translation>
    </message>
    <message>
        <source>Error: Unable to get device options.</source>
        <translation>Error: Unable to get device options.</translation>
    </message>
    <message>
        <source>Error: Unable to set device options.</source>
        <translation>Error: Unable to set device options.</translation>
    </message>
</context>
<context>
    <name>vg::console::CFilerLogonInfoDlg</name>
    <message>
        <source>Logon Information</source>
        <translation>Logon Information</translation>
    </message>
    <message>
        <source>Devices:</source>
        <translation>Devices:</translation>
    </message>
    <message>
        <source>&amp;Domain name:</source>
        <translation>&amp;Domain name:</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;User name:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Error: Failed to update device logon information.</source>
        <translation>Error: Failed to update device logon information.</translation>
    </message>
</context>
<context>
    <name>vg::console::CFilerOption</name>
    <message>
        <source>Global Device Options</source>
        <translation>Global Device Options</translation>
    </message>
    <message>
        <source>Notify a device client upon infection</source>
        <translation>Notify a device client upon infection</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CMsgBoxDlg</name>
    <message>
        <source>Select Servers for Message Box Alerts</source>
        <translation>Select Servers for Message Box Alerts</translation>
    </message>
    <message>
        <source>Server &amp;list:</source>
        <translation>Server &amp;list:</translation>
    </message>
    <message>
        <source>Server &amp;name:</source>
        <translation>Server &amp;name:</translation>
    </message>
    <message>
        <source>&amp;Add -&gt;</source>
        <translation>&amp;Add -&gt;</translation>
    </message>
    <message>
        <source>&lt;- &amp;Remove</source>
        <translation>&lt;- &amp;Remove</translation>
    </message>
    <message>
        <source>Notified &amp;Servers:</source>
        <translation>Notified &amp;Servers:</translation>
    </message>
    <message>
        <source>Notified Servers</source>
        <translation>Notified Servers</translation>
    </message>
</context>
<context>
    <name>vg::console::CMultipleIPFQDN</name>
    <message>
        <source>Select IP from the list</source>
        <translation>Select IP from the list</translation>
    </message>
    <message>
        <source>IP address list:</source>
        <translation>IP address list:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CNewDomainDlg</name>
    <message>
        <source>Create New Domain</source>
        <translation>Create New Domain</translation>
    </message>
    <message>
        <source>&amp;Domain name:</source>
        <translation>&amp;Domain name:</translation>
    </message>
    <message>
        <source>&amp;Add -&gt;</source>
        <translation>&amp;Add -&gt;</translation>
    </message>
    <message>
        <source>&lt;- &amp;Remove</source>
        <translation>&lt;- &amp;Remove</translation>
    </message>
    <message>
        <source>&lt;&lt;- Remo&amp;ve All</source>
        <translation>&lt;&lt;- Remo&amp;ve All</translation>
    </message>
    <message>
        <source>A&amp;vailable servers:</source>
        <translation>A&amp;vailable servers:</translation>
    </message>
    <message>
        <source>&amp;Servers in the new domain:</source>
        <translation>&amp;Servers in the new domain:</translation>
    </message>
    <message>
        <source>Server &amp;name:</source>
        <translation>Server &amp;name:</translation>
    </message>
</context>
<context>
    <name>vg::console::CPagerDialog</name>
    <message>
        <source>Pager Configuration</source>
        <translation>Pager Configuration</translation>
    </message>
    <message>
        <source>Pager server &amp;1</source>
        <translation>Pager server &amp;1</translation>
    </message>
    <message>
        <source>&amp;Port:</source>
        <translation>&amp;Port:</translation>
    </message>
    <message>
        <source>&amp;Modem initial string:</source>
        <translation>&amp;Modem initial string:</translation>
    </message>
    <message>
        <source>Pager server &amp;2</source>
        <translation>Pager server &amp;2</translation>
    </message>
    <message>
        <source>Po&amp;rt:</source>
        <translation>Po&amp;rt:</translation>
    </message>
    <message>
        <source>Mo&amp;dem initial string:</source>
        <translation>Mo&amp;dem initial string:</translation>
    </message>
    <message>
        <source>P&amp;ager number:</source>
        <translation>P&amp;ager number:</translation>
    </message>
    <message>
        <source>Add &amp;&gt;&gt;</source>
        <translation>Add &amp;&gt;&gt;</translation>
    </message>
    <message>
        <source>&amp;&lt;&lt;Remove</source>
        <translation>&amp;&lt;&lt;Remove</translation>
    </message>
    <message>
        <source>Pager number &amp;list:</source>
        <translation>Pager number &amp;list:</translation>
    </message>
    <message>
        <source>&amp;Numbers to send:</source>
        <translation>&amp;Numbers to send:</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Save &amp;&amp; &amp;Test</source>
        <translation>Save &amp;&amp; &amp;Test</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CPrintChooserDlg</name>
    <message>
        <source>Print</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>&amp;Printer:</source>
        <translation>&amp;Printer:</translation>
    </message>
</context>
<context>
    <name>vg::console::CPrtJobDlg</name>
    <message>
        <source>Configure Printer Alerts </source>
        <translation>Configure Printer Alerts </translation>
    </message>
    <message>
        <source>Printer:</source>
        <translation>Printer:</translation>
    </message>
    <message>
        <source>&amp;Username:</source>
        <translation>&amp;Username:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>The password is too long to be stored. Please enter a shorter password.</source>
        <translation>The password is too long to be stored. Please enter a shorter password.</translation>
    </message>
</context>
<context>
    <name>vg::console::CRemoteSetupStatusDlg</name>
    <message>
        <source>Remote Installation Progress</source>
        <translation>Remote Installation Progress</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Please wait...</translation>
    </message>
</context>
<context>
    <name>vg::console::CRenameDomainDlg</name>
    <message>
        <source>Rename a Domain</source>
        <translation>Rename a Domain</translation>
    </message>
    <message>
        <source>&amp;From:</source>
        <translation>&amp;From:</translation>
    </message>
    <message>
        <source>&amp;To:</source>
        <translation>&amp;To:</translation>
    </message>
</context>
<context>
    <name>vg::console::CSMTPDlg</name>
    <message>
        <source>Configure Internet Email Alerts</source>
        <translation>Configure Internet Email Alerts</translation>
    </message>
    <message>
        <source>&amp;Mail server:</source>
        <translation>&amp;Mail server:</translation>
    </message>
    <message>
        <source>&amp;Subject field:</source>
        <translation>&amp;Subject field:</translation>
    </message>
    <message>
        <source>&amp;From field:</source>
        <translation>&amp;From field:</translation>
    </message>
    <message>
        <source>To &amp;user:</source>
        <translation>To &amp;user:</translation>
    </message>
    <message>
        <source>Add &amp;&gt;&gt;</source>
        <translation>Add &amp;&gt;&gt;</translation>
    </message>
    <message>
        <source>&amp;&lt;&lt; Remove</source>
        <translation>&amp;&lt;&lt; Remove</translation>
    </message>
    <message>
        <source>User(s) &amp;list:</source>
        <translation>User(s) &amp;list:</translation>
    </message>
</context>
<context>
    <name>vg::console::CSNMPBoxDlg</name>
    <message>
        <source>Configure SNMP Trap Alerts</source>
        <translation>Configure SNMP Trap Alerts</translation>
    </message>
    <message>
        <source>Commun&amp;ity name: </source>
        <translation>Commun&amp;ity name: </translation>
    </message>
    <message>
        <source>&amp;URL or IP address: </source>
        <translation>&amp;URL or IP address: </translation>
    </message>
    <message>
        <source>&amp;Add -&gt;</source>
        <translation>&amp;Add -&gt;</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>&amp;Send SNMP trap to:</source>
        <translation>&amp;Send SNMP trap to:</translation>
    </message>
    <message>
        <source>Send SNMP trap to</source>
        <translation>Send SNMP trap to</translation>
    </message>
</context>
<context>
    <name>vg::console::CScanNowMonitorDlg</name>
    <message>
        <source>On-demand Scanning Monitor</source>
        <translation>On-demand Scanning Monitor</translation>
    </message>
    <message>
        <source>Elapsed time:</source>
        <translation>Elapsed time:</translation>
    </message>
    <message>
        <source>Progress:</source>
        <translation>Progress:</translation>
    </message>
    <message>
        <source>CPU utilization:</source>
        <translation>CPU utilization:</translation>
    </message>
    <message>
        <source>Total files:</source>
        <translation>Total files:</translation>
    </message>
    <message>
        <source>Files scanned:</source>
        <translation>Files scanned:</translation>
    </message>
    <message>
        <source>Virus/Malware detections:</source>
        <translation>Virus/Malware detections:</translation>
    </message>
    <message>
        <source>Spyware/Grayware detections:</source>
        <translation>Spyware/Grayware detections:</translation>
    </message>
    <message>
        <source>Files unable to be scanned:</source>
        <translation>Files unable to be scanned:</translation>
    </message>
    <message>
        <source>Pa&amp;use</source>
        <translation>Pa&amp;use</translation>
    </message>
    <message>
        <source>S&amp;top</source>
        <translation>S&amp;top</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CSelectFiler</name>
    <message>
        <source>Add Device</source>
        <translation>Add Device</translation>
    </message>
    <message>
        <source>Device mode:</source>
        <translation>Device mode:</translation>
    </message>
    <message>
        <source>De&amp;vice name or IP address:</source>
        <translation>De&amp;vice name or IP address:</translation>
    </message>
    <message>
        <source>&amp;Domain name:</source>
        <translation>&amp;Domain name:</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;User name:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CSelectSource</name>
    <message>
        <source>Select Source Server</source>
        <translation>Select Source Server</translation>
    </message>
</context>
<context>
    <name>vg::console::CSendEMail</name>
    <message>
        <source>The mail server, sender, recipient and subject cannot hold a line break.</source>
        <translation>The mail server, sender, recipient and subject cannot hold a line break.</translation>
    </message>
    <message>
        <source>Send Email Messages</source>
        <translation>Send Email Messages</translation>
    </message>
    <message>
        <source>Attached a clean file</source>
        <translation>Attached a clean file</translation>
    </message>
    <message>
        <source>&amp;Mail server:</source>
        <translation>&amp;Mail server:</translation>
    </message>
    <message>
        <source>&amp;From:</source>
        <translation>&amp;From:</translation>
    </message>
    <message>
        <source>&amp;To:</source>
        <translation>&amp;To:</translation>
    </message>
    <message>
        <source>&amp;Subject:</source>
        <translation>&amp;Subject:</translation>
    </message>
    <message>
        <source>Mail &amp;body:</source>
        <translation>Mail &amp;body:</translation>
    </message>
    <message>
        <source>S&amp;end</source>
        <translation>S&amp;end</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CSendEMailDlg</name>
    <message>
        <source>Send Feature Request</source>
        <translation>Send Feature Request</translation>
    </message>
    <message>
        <source>Send Feature Requests</source>
        <translation>Send Feature Requests</translation>
    </message>
    <message>
        <source>SM&amp;TP Server:</source>
        <translation>SM&amp;TP Server:</translation>
    </message>
    <message>
        <source>&amp;From:</source>
        <translation>&amp;From:</translation>
    </message>
    <message>
        <source>Co&amp;mment:</source>
        <translation>Co&amp;mment:</translation>
    </message>
    <message>
        <source>&amp;Send</source>
        <translation>&amp;Send</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CSubmitFile</name>
    <message>
        <source>Submit File to Norvale Soft Specimen Desk</source>
        <translation>Submit File to Norvale Soft Specimen Desk</translation>
    </message>
    <message>
        <source>You can submit a suspicious file or a file that cannot be cleaned to the Specimen Desk at Norvale Soft, Inc. without any charge. The Specimen Desk will clean the file and then return it to you via e-mail.</source>
        <translation>You can submit a suspicious file or a file that cannot be cleaned to the Specimen Desk at Norvale Soft, Inc. without any charge. The Specimen Desk will clean the file and then return it to you via e-mail.</translation>
    </message>
    <message>
        <source>&amp;Browse...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>&amp;Name:</source>
        <translation>&amp;Name:</translation>
    </message>
    <message>
        <source>Co&amp;mpany:</source>
        <translation>Co&amp;mpany:</translation>
    </message>
    <message>
        <source>&amp;Phone:</source>
        <translation>&amp;Phone:</translation>
    </message>
    <message>
        <source>&amp;E-mail:</source>
        <translation>&amp;E-mail:</translation>
    </message>
    <message>
        <source>Problem &amp;description:</source>
        <translation>Problem &amp;description:</translation>
    </message>
    <message>
        <source>SM&amp;TP server:</source>
        <translation>SM&amp;TP server:</translation>
    </message>
    <message>
        <source>&amp;Submit</source>
        <translation>&amp;Submit</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
</context>
<context>
    <name>vg::console::CTASKViewP1</name>
    <message>
        <source>Task name:</source>
        <translation>Task name:</translation>
    </message>
    <message>
        <source>Task owner:</source>
        <translation>Task owner:</translation>
    </message>
</context>
<context>
    <name>vg::console::CUpdateStatusDlg</name>
    <message>
        <source>Vigilor Update</source>
        <translation>Vigilor Update</translation>
    </message>
    <message>
        <source>Servers in total:</source>
        <translation>Servers in total:</translation>
    </message>
    <message>
        <source>Successful:</source>
        <translation>Successful:</translation>
    </message>
    <message>
        <source>Failed:</source>
        <translation>Failed:</translation>
    </message>
</context>
<context>
    <name>vg::console::CUpdateTreeDlg</name>
    <message>
        <source>Deploy</source>
        <translation>Deploy</translation>
    </message>
    <message>
        <source>Vigilor Program</source>
        <translation>Vigilor Program</translation>
    </message>
    <message>
        <source>&amp;Virus Pattern</source>
        <translation>&amp;Virus Pattern</translation>
    </message>
    <message>
        <source>&amp;Spyware Pattern</source>
        <translation>&amp;Spyware Pattern</translation>
    </message>
    <message>
        <source>V&amp;irus Scan Engine</source>
        <translation>V&amp;irus Scan Engine</translation>
    </message>
    <message>
        <source>Virus Cleanup &amp;Template</source>
        <translation>Virus Cleanup &amp;Template</translation>
    </message>
    <message>
        <source>Virus Cleanup &amp;Engine</source>
        <translation>Virus Cleanup &amp;Engine</translation>
    </message>
    <message>
        <source>&amp;Anti-rootkit Driver</source>
        <translation>&amp;Anti-rootkit Driver</translation>
    </message>
    <message>
        <source>Select component</source>
        <translation>Select component</translation>
    </message>
    <message>
        <source>&amp;Deploy</source>
        <translation>&amp;Deploy</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CUpgradeOldServer</name>
    <message>
        <source>Upgrade Old Vigilor Server </source>
        <translation>Upgrade Old Vigilor Server </translation>
    </message>
    <message>
        <source>&amp;Information Server:</source>
        <translation>&amp;Information Server:</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;User name:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>&amp;Find servers</source>
        <translation>&amp;Find servers</translation>
    </message>
    <message>
        <source>&amp;Upgrade</source>
        <translation>&amp;Upgrade</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Add &amp;&gt;</source>
        <translation>Add &amp;&gt;</translation>
    </message>
    <message>
        <source>&amp;Add All &gt;&gt;</source>
        <translation>&amp;Add All &gt;&gt;</translation>
    </message>
    <message>
        <source>&amp;&lt; Remove</source>
        <translation>&amp;&lt; Remove</translation>
    </message>
    <message>
        <source>&amp;Remove All</source>
        <translation>&amp;Remove All</translation>
    </message>
    <message>
        <source>Error: The password is too long to be sent.</source>
        <translation>Error: The password is too long to be sent.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGAddServer</name>
    <message>
        <source>Add Server(s) to Domain</source>
        <translation>Add Server(s) to Domain</translation>
    </message>
    <message>
        <source>&amp;Add -&gt;</source>
        <translation>&amp;Add -&gt;</translation>
    </message>
    <message>
        <source>&lt;- &amp;Remove</source>
        <translation>&lt;- &amp;Remove</translation>
    </message>
    <message>
        <source>&lt;&lt;- Remo&amp;ve All</source>
        <translation>&lt;&lt;- Remo&amp;ve All</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGAlertMessage</name>
    <message>
        <source>Configure Alert Message</source>
        <translation>Configure Alert Message</translation>
    </message>
    <message>
        <source>\n : To start a new line</source>
        <translation>\n : To start a new line</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGConnectGUIDDlg</name>
    <message>
        <source>Type your credentials or GUID for the target IS:</source>
        <translation>Type your credentials or GUID for the target IS:</translation>
    </message>
    <message>
        <source>Computer Password</source>
        <translation>Computer Password</translation>
    </message>
    <message>
        <source>GUID</source>
        <translation>GUID</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;User name:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>Apply to all</source>
        <translation>Apply to all</translation>
    </message>
    <message>
        <source>Error: The password is too long.</source>
        <translation>Error: The password is too long.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGConnectSrvDlg</name>
    <message>
        <source>Connect to Server(s)</source>
        <translation>Connect to Server(s)</translation>
    </message>
    <message>
        <source>&amp;Name:</source>
        <translation>&amp;Name:</translation>
    </message>
    <message>
        <source>Windows s&amp;erver</source>
        <translation>Windows s&amp;erver</translation>
    </message>
    <message>
        <source>NetWare server running &amp;IP protocol</source>
        <translation>NetWare server running &amp;IP protocol</translation>
    </message>
    <message>
        <source>NetWare server running IP&amp;X protocol</source>
        <translation>NetWare server running IP&amp;X protocol</translation>
    </message>
    <message>
        <source>NetWare option</source>
        <translation>NetWare option</translation>
    </message>
    <message>
        <source>Specify the server's address</source>
        <translation>Specify the server's address</translation>
    </message>
    <message>
        <source>&amp;Address:</source>
        <translation>&amp;Address:</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGCreateNewTask</name>
    <message>
        <source>Create New Tasks</source>
        <translation>Create New Tasks</translation>
    </message>
    <message>
        <source>Existing tasks:</source>
        <translation>Existing tasks:</translation>
    </message>
    <message>
        <source>Selected task(s):</source>
        <translation>Selected task(s):</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>Move up</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>Move down</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>Create as a &amp;scheduled task</source>
        <translation>Create as a &amp;scheduled task</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGCusScanActionDlg</name>
    <message>
        <source>Customize Scan Actions</source>
        <translation>Customize Scan Actions</translation>
    </message>
    <message>
        <source>Virus/Spyware:</source>
        <translation>Virus/Spyware:</translation>
    </message>
    <message>
        <source>Action if cleaning fails:</source>
        <translation>Action if cleaning fails:</translation>
    </message>
    <message>
        <source>First action:</source>
        <translation>First action:</translation>
    </message>
    <message>
        <source>Second action:</source>
        <translation>Second action:</translation>
    </message>
    <message>
        <source>Third action:</source>
        <translation>Third action:</translation>
    </message>
    <message>
        <source>Fourth action:</source>
        <translation>Fourth action:</translation>
    </message>
    <message>
        <source> Bypass</source>
        <translation> Bypass</translation>
    </message>
    <message>
        <source> Delete</source>
        <translation> Delete</translation>
    </message>
    <message>
        <source> Rename</source>
        <translation> Rename</translation>
    </message>
    <message>
        <source> Quarantine</source>
        <translation> Quarantine</translation>
    </message>
    <message>
        <source> Clean</source>
        <translation> Clean</translation>
    </message>
    <message>
        <source>Use the fourth action</source>
        <translation>Use the fourth action</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGDenyWriteList</name>
    <message>
        <source>Deny write list</source>
        <translation>Deny write list</translation>
    </message>
    <message>
        <source>Writing to the following directories will be denied.</source>
        <translation>Writing to the following directories will be denied.</translation>
    </message>
    <message>
        <source>A&amp;dd</source>
        <translation>A&amp;dd</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>Protected file type</source>
        <translation>Protected file type</translation>
    </message>
    <message>
        <source>All &amp;files</source>
        <translation>All &amp;files</translation>
    </message>
    <message>
        <source>&amp;Selected files</source>
        <translation>&amp;Selected files</translation>
    </message>
    <message>
        <source>E&amp;xtension List...</source>
        <translation>E&amp;xtension List...</translation>
    </message>
    <message>
        <source>NetWare settings</source>
        <translation>NetWare settings</translation>
    </message>
    <message>
        <source>&amp;User Management...</source>
        <translation>&amp;User Management...</translation>
    </message>
    <message>
        <source>&amp;Exception Setting...</source>
        <translation>&amp;Exception Setting...</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The server holds more than %1 deny-write folders; only the first %1 are shown, and Apply writes only those.</source>
        <translation>The server holds more than %1 deny-write folders; only the first %1 are shown, and Apply writes only those.</translation>
    </message>
    <message>
        <source>Only the first %1 deny-write folders of the server were read. Applying replaces the folder list of every selected server with these, and the folders beyond them are deleted.
Apply anyway?</source>
        <translation>Only the first %1 deny-write folders of the server were read. Applying replaces the folder list of every selected server with these, and the folders beyond them are deleted.
Apply anyway?</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGDetailInfectionDlg</name>
    <message>
        <source>Detailed Log Information</source>
        <translation>Detailed Log Information</translation>
    </message>
    <message>
        <source>Date:</source>
        <translation>Date:</translation>
    </message>
    <message>
        <source>Time:</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>User:</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>File name:</source>
        <translation>File name:</translation>
    </message>
    <message>
        <source>Virus name:</source>
        <translation>Virus name:</translation>
    </message>
    <message>
        <source>Action taken:</source>
        <translation>Action taken:</translation>
    </message>
    <message>
        <source>Cleanable?</source>
        <translation>Cleanable?</translation>
    </message>
    <message>
        <source>Virus type:</source>
        <translation>Virus type:</translation>
    </message>
    <message>
        <source>Update pattern file</source>
        <translation>Update pattern file</translation>
    </message>
    <message>
        <source>Submit file for analysis</source>
        <translation>Submit file for analysis</translation>
    </message>
    <message>
        <source>Scan for viruses</source>
        <translation>Scan for viruses</translation>
    </message>
    <message>
        <source>Send e-mail message</source>
        <translation>Send e-mail message</translation>
    </message>
    <message>
        <source>Take action</source>
        <translation>Take action</translation>
    </message>
    <message>
        <source>C&amp;lean</source>
        <translation>C&amp;lean</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Restore</translation>
    </message>
    <message>
        <source>Ren&amp;ame</source>
        <translation>Ren&amp;ame</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>&amp;Move</source>
        <translation>&amp;Move</translation>
    </message>
    <message>
        <source>Delete &amp;Backup</source>
        <translation>Delete &amp;Backup</translation>
    </message>
    <message>
        <source>&amp;Submit File...</source>
        <translation>&amp;Submit File...</translation>
    </message>
    <message>
        <source>Send &amp;E-mail...</source>
        <translation>Send &amp;E-mail...</translation>
    </message>
    <message>
        <source>&amp;Previous</source>
        <translation>&amp;Previous</translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation>&amp;Next</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
This infected file (%1) has been cleaned.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
You can restore this cleaned file to its original location. Just click the "Restore" button and the file will be moved back to its original location.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
Cleaning failed.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
This file (%1) has been renamed to %2.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
Renaming the file failed.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
This file (%1) has been moved to %2.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
Moving the file failed.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
This file (%1) has been deleted.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
Deleting the file failed.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
The backup copy of (%1) has been deleted.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
Unable to delete the backup copy of the file.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
This file (%1) has been restored to %2.</source>
        <translation />
    </message>
    <message>
        <source><byte value="xd" />
<byte value="xd" />
Restoring the file failed.</source>
        <translation />
    </message>
    <message>
        <source>Failed to restore the file because Vigilor does not have the privileges to restore it back to a network folder. Please manually restore it.</source>
        <translation>Failed to restore the file because Vigilor does not have the privileges to restore it back to a network folder. Please manually restore it.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGDomainFilter</name>
    <message>
        <source>Domain Filter</source>
        <translation>Domain Filter</translation>
    </message>
    <message>
        <source>Add &amp;&gt;&gt;</source>
        <translation>Add &amp;&gt;&gt;</translation>
    </message>
    <message>
        <source>&amp;&lt;&lt; Remove</source>
        <translation>&amp;&lt;&lt; Remove</translation>
    </message>
    <message>
        <source>&amp;Available domains:</source>
        <translation>&amp;Available domains:</translation>
    </message>
    <message>
        <source>&amp;Filtered domains:</source>
        <translation>&amp;Filtered domains:</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGExclusionList</name>
    <message>
        <source>Excluded directory list</source>
        <translation>Excluded directory list</translation>
    </message>
    <message>
        <source>Excluded file list</source>
        <translation>Excluded file list</translation>
    </message>
    <message>
        <source>Excluded file extension list</source>
        <translation>Excluded file extension list</translation>
    </message>
    <message>
        <source>The following directories will not be scanned:</source>
        <translation>The following directories will not be scanned:</translation>
    </message>
    <message>
        <source>The following files will not be scanned:</source>
        <translation>The following files will not be scanned:</translation>
    </message>
    <message>
        <source>The files with the following extensions will not be scanned:</source>
        <translation>The files with the following extensions will not be scanned:</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>NetWare Option...</source>
        <translation>NetWare Option...</translation>
    </message>
    <message>
        <source>Excluded virus list</source>
        <translation>Excluded virus list</translation>
    </message>
    <message>
        <source>The following viruses will not be detected:</source>
        <translation>The following viruses will not be detected:</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>directories</source>
        <translation>directories</translation>
    </message>
    <message>
        <source>files</source>
        <translation>files</translation>
    </message>
    <message>
        <source>file extensions</source>
        <translation>file extensions</translation>
    </message>
    <message>
        <source>The server holds more than %1 excluded %2; only the first %1 are shown, and Apply writes only those.</source>
        <translation>The server holds more than %1 excluded %2; only the first %1 are shown, and Apply writes only those.</translation>
    </message>
    <message>
        <source>Only the first %1 entries of a list of the server were read. Applying replaces the lists of every selected server with these, and the entries beyond them are deleted.
Apply anyway?</source>
        <translation>Only the first %1 entries of a list of the server were read. Applying replaces the lists of every selected server with these, and the entries beyond them are deleted.
Apply anyway?</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGExistingTask</name>
    <message>
        <source>&amp;Perform Now</source>
        <translation>&amp;Perform Now</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Stop</translation>
    </message>
    <message>
        <source>&amp;Modify</source>
        <translation>&amp;Modify</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGFindDlg</name>
    <message>
        <source>Find</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>&amp;Name:</source>
        <translation>&amp;Name:</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGLogDetailDlg</name>
    <message>
        <source>Detailed Information</source>
        <translation>Detailed Information</translation>
    </message>
    <message>
        <source>Date:</source>
        <translation>Date:</translation>
    </message>
    <message>
        <source>Time:</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>User:</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>Category:</source>
        <translation>Category:</translation>
    </message>
    <message>
        <source>Event type:</source>
        <translation>Event type:</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>Description:</translation>
    </message>
    <message>
        <source>&amp;Previous</source>
        <translation>&amp;Previous</translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation>&amp;Next</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGMoveISDlg</name>
    <message>
        <source>Backup Information Server(s)</source>
        <translation>Backup Information Server(s)</translation>
    </message>
    <message>
        <source>Restore Information Server(s)</source>
        <translation>Restore Information Server(s)</translation>
    </message>
    <message>
        <source>Move Information Server </source>
        <translation>Move Information Server </translation>
    </message>
    <message>
        <source>Information Server:</source>
        <translation>Information Server:</translation>
    </message>
    <message>
        <source>&amp;Backup To Target Folder:</source>
        <translation>&amp;Backup To Target Folder:</translation>
    </message>
    <message>
        <source>&amp;Restore From:</source>
        <translation>&amp;Restore From:</translation>
    </message>
    <message>
        <source>&amp;Target server:</source>
        <translation>&amp;Target server:</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Target drive:</source>
        <translation>Target drive:</translation>
    </message>
    <message>
        <source>&amp;Do</source>
        <translation>&amp;Do</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Schedule</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>Weekly</source>
        <translation>Weekly</translation>
    </message>
    <message>
        <source>Daily</source>
        <translation>Daily</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Sunday</source>
        <translation>Sunday</translation>
    </message>
    <message>
        <source>Monday</source>
        <translation>Monday</translation>
    </message>
    <message>
        <source>Tuesday</source>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>Wednesday</source>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>Thursday</source>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>Friday</source>
        <translation>Friday</translation>
    </message>
    <message>
        <source>Saturday</source>
        <translation>Saturday</translation>
    </message>
    <message>
        <source>AM</source>
        <translation>AM</translation>
    </message>
    <message>
        <source>PM</source>
        <translation>PM</translation>
    </message>
    <message>
        <source>Back up whenever the servers or tasks change</source>
        <translation>Back up whenever the servers or tasks change</translation>
    </message>
    <message>
        <source>Frequency:</source>
        <translation>Frequency:</translation>
    </message>
    <message>
        <source>Day of week:</source>
        <translation>Day of week:</translation>
    </message>
    <message>
        <source>Time:</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Save</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGNWDenyWExcep</name>
    <message>
        <source>Exception Settings For Deny Write Folder</source>
        <translation>Exception Settings For Deny Write Folder</translation>
    </message>
    <message>
        <source>A&amp;dd...</source>
        <translation>A&amp;dd...</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>&amp;Exception directory list</source>
        <translation>&amp;Exception directory list</translation>
    </message>
    <message>
        <source>E&amp;xception file list</source>
        <translation>E&amp;xception file list</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The server holds more than %1 entries in a list; only the first %1 are shown.</source>
        <translation>The server holds more than %1 entries in a list; only the first %1 are shown.</translation>
    </message>
    <message>
        <source>Only the first %1 entries of a list of the server were read. Writing replaces the lists of every selected server with these, and the entries beyond them are deleted.
Write anyway?</source>
        <translation>Only the first %1 entries of a list of the server were read. Writing replaces the lists of every selected server with these, and the entries beyond them are deleted.
Write anyway?</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGNWException</name>
    <message>
        <source>Exception Folder (File) Settings</source>
        <translation>Exception Folder (File) Settings</translation>
    </message>
    <message>
        <source>&amp;All connection numbers</source>
        <translation>&amp;All connection numbers</translation>
    </message>
    <message>
        <source>On&amp;e connection number</source>
        <translation>On&amp;e connection number</translation>
    </message>
    <message>
        <source>&amp;Days:</source>
        <translation>&amp;Days:</translation>
    </message>
    <message>
        <source>&amp;Never expires</source>
        <translation>&amp;Never expires</translation>
    </message>
    <message>
        <source>Hours:</source>
        <translation>Hours:</translation>
    </message>
    <message>
        <source>Minutes:</source>
        <translation>Minutes:</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGNWMAC</name>
    <message>
        <source>MAC File Scanning Settings</source>
        <translation>MAC File Scanning Settings</translation>
    </message>
    <message>
        <source>&amp;No MAC files</source>
        <translation>&amp;No MAC files</translation>
    </message>
    <message>
        <source>MAC &amp;application files</source>
        <translation>MAC &amp;application files</translation>
    </message>
    <message>
        <source>MAC &amp;files with resource fork</source>
        <translation>MAC &amp;files with resource fork</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGNWUser</name>
    <message>
        <source>User Management</source>
        <translation>User Management</translation>
    </message>
    <message>
        <source>E&amp;xisting users:</source>
        <translation>E&amp;xisting users:</translation>
    </message>
    <message>
        <source>&amp;Add &gt;&gt;</source>
        <translation>&amp;Add &gt;&gt;</translation>
    </message>
    <message>
        <source>Add &amp;&gt;&gt;</source>
        <translation>Add &amp;&gt;&gt;</translation>
    </message>
    <message>
        <source>&amp;Temporary users:</source>
        <translation>&amp;Temporary users:</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>&amp;Set</source>
        <translation>&amp;Set</translation>
    </message>
    <message>
        <source>hours</source>
        <translation>hours</translation>
    </message>
    <message>
        <source>minutes</source>
        <translation>minutes</translation>
    </message>
    <message>
        <source>R&amp;estricted users:</source>
        <translation>R&amp;estricted users:</translation>
    </message>
    <message>
        <source>Re&amp;move</source>
        <translation>Re&amp;move</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGNotification</name>
    <message>
        <source>V&amp;irus/Malware detected</source>
        <translation>V&amp;irus/Malware detected</translation>
    </message>
    <message>
        <source>Atte&amp;mpt to change write-protected file</source>
        <translation>Atte&amp;mpt to change write-protected file</translation>
    </message>
    <message>
        <source>&amp;Service load/unload</source>
        <translation>&amp;Service load/unload</translation>
    </message>
    <message>
        <source>Real-time Scan &amp;configuration change</source>
        <translation>Real-time Scan &amp;configuration change</translation>
    </message>
    <message>
        <source>&amp;Virus pattern out-of-date</source>
        <translation>&amp;Virus pattern out-of-date</translation>
    </message>
    <message>
        <source>Device RPC Connection Success/&amp;Failure</source>
        <translation>Device RPC Connection Success/&amp;Failure</translation>
    </message>
    <message>
        <source>Sp&amp;yware pattern out-of-date</source>
        <translation>Sp&amp;yware pattern out-of-date</translation>
    </message>
    <message>
        <source>S&amp;pyware/Grayware detected</source>
        <translation>S&amp;pyware/Grayware detected</translation>
    </message>
    <message>
        <source>Alert when</source>
        <translation>Alert when</translation>
    </message>
    <message>
        <source>Configure Message...</source>
        <translation>Configure Message...</translation>
    </message>
    <message>
        <source>E&amp;xpiry days:</source>
        <translation>E&amp;xpiry days:</translation>
    </message>
    <message>
        <source>Expiry &amp;days:</source>
        <translation>Expiry &amp;days:</translation>
    </message>
    <message>
        <source>S&amp;et Alert Method</source>
        <translation>S&amp;et Alert Method</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The alert settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read.</source>
        <translation>The alert settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGNotificationDlg</name>
    <message>
        <source>Set Alert Method</source>
        <translation>Set Alert Method</translation>
    </message>
    <message>
        <source>&amp;Message box</source>
        <translation>&amp;Message box</translation>
    </message>
    <message>
        <source>&amp;Printer</source>
        <translation>&amp;Printer</translation>
    </message>
    <message>
        <source>P&amp;ager</source>
        <translation>P&amp;ager</translation>
    </message>
    <message>
        <source>&amp;Internet email</source>
        <translation>&amp;Internet email</translation>
    </message>
    <message>
        <source>&amp;SNMP trap</source>
        <translation>&amp;SNMP trap</translation>
    </message>
    <message>
        <source>&amp;Windows event log</source>
        <translation>&amp;Windows event log</translation>
    </message>
    <message>
        <source>Configure...</source>
        <translation>Configure...</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The alert methods of [%1] could not be read%2. OK stays unavailable until they are read.</source>
        <translation>The alert methods of [%1] could not be read%2. OK stays unavailable until they are read.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGOutbreakAlert</name>
    <message>
        <source>Signal an outbreak alert when the number of viruses found</source>
        <translation>Signal an outbreak alert when the number of viruses found</translation>
    </message>
    <message>
        <source>exceeds</source>
        <translation>exceeds</translation>
    </message>
    <message>
        <source>within</source>
        <translation>within</translation>
    </message>
    <message>
        <source>hours.</source>
        <translation>hours.</translation>
    </message>
    <message>
        <source>&amp;Message box</source>
        <translation>&amp;Message box</translation>
    </message>
    <message>
        <source>&amp;Printer</source>
        <translation>&amp;Printer</translation>
    </message>
    <message>
        <source>Pa&amp;ger</source>
        <translation>Pa&amp;ger</translation>
    </message>
    <message>
        <source>&amp;Internet email</source>
        <translation>&amp;Internet email</translation>
    </message>
    <message>
        <source>&amp;SNMP trap</source>
        <translation>&amp;SNMP trap</translation>
    </message>
    <message>
        <source>Configure...</source>
        <translation>Configure...</translation>
    </message>
    <message>
        <source>&amp;Windows event log</source>
        <translation>&amp;Windows event log</translation>
    </message>
    <message>
        <source>&amp;Configure Message</source>
        <translation>&amp;Configure Message</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The outbreak alert settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read.</source>
        <translation>The outbreak alert settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGRealtimeScan</name>
    <message>
        <source>&amp;Enable Real-time Scan</source>
        <translation>&amp;Enable Real-time Scan</translation>
    </message>
    <message>
        <source>Scan direction</source>
        <translation>Scan direction</translation>
    </message>
    <message>
        <source>&amp;Incoming</source>
        <translation>&amp;Incoming</translation>
    </message>
    <message>
        <source>&amp;Outgoing</source>
        <translation>&amp;Outgoing</translation>
    </message>
    <message>
        <source>Incoming &amp;&amp; out&amp;going</source>
        <translation>Incoming &amp;&amp; out&amp;going</translation>
    </message>
    <message>
        <source>Files to scan</source>
        <translation>Files to scan</translation>
    </message>
    <message>
        <source>All &amp;files</source>
        <translation>All &amp;files</translation>
    </message>
    <message>
        <source>&amp;Use TypeSure - Use true file type identification (Recommended)</source>
        <translation>&amp;Use TypeSure - Use true file type identification (Recommended)</translation>
    </message>
    <message>
        <source>&amp;Selected files</source>
        <translation>&amp;Selected files</translation>
    </message>
    <message>
        <source>E&amp;xtension List...</source>
        <translation>E&amp;xtension List...</translation>
    </message>
    <message>
        <source>Scan options</source>
        <translation>Scan options</translation>
    </message>
    <message>
        <source>Scan floppy at sta&amp;rtup</source>
        <translation>Scan floppy at sta&amp;rtup</translation>
    </message>
    <message>
        <source>Scan floppy at shutdo&amp;wn</source>
        <translation>Scan floppy at shutdo&amp;wn</translation>
    </message>
    <message>
        <source>Scan f&amp;loppy boot area</source>
        <translation>Scan f&amp;loppy boot area</translation>
    </message>
    <message>
        <source>&amp;DocSentry</source>
        <translation>&amp;DocSentry</translation>
    </message>
    <message>
        <source>Scan mapped networ&amp;k drive</source>
        <translation>Scan mapped networ&amp;k drive</translation>
    </message>
    <message>
        <source>Enable &amp;Aftercare Services</source>
        <translation>Enable &amp;Aftercare Services</translation>
    </message>
    <message>
        <source>Scan OLE la&amp;yers:</source>
        <translation>Scan OLE la&amp;yers:</translation>
    </message>
    <message>
        <source>Scan &amp;compressed files</source>
        <translation>Scan &amp;compressed files</translation>
    </message>
    <message>
        <source>Scan level: </source>
        <translation>Scan level: </translation>
    </message>
    <message>
        <source>Ad&amp;vanced settings</source>
        <translation>Ad&amp;vanced settings</translation>
    </message>
    <message>
        <source>Se&amp;t Action...</source>
        <translation>Se&amp;t Action...</translation>
    </message>
    <message>
        <source>NetWare settings</source>
        <translation>NetWare settings</translation>
    </message>
    <message>
        <source>NetWare Options...</source>
        <translation>NetWare Options...</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>Save As/Delete &amp;Profile</source>
        <translation>Save As/Delete &amp;Profile</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The real-time scan settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read.</source>
        <translation>The real-time scan settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGRefreshTreeDlg</name>
    <message>
        <source>Set Console Refresh Frequency</source>
        <translation>Set Console Refresh Frequency</translation>
    </message>
    <message>
        <source>Refresh the server tree every</source>
        <translation>Refresh the server tree every</translation>
    </message>
    <message>
        <source>minute(s)</source>
        <translation>minute(s)</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGRollback</name>
    <message>
        <source>Return the chosen servers to their previous virus pattern, scan engine or program version.</source>
        <translation>Return the chosen servers to their previous virus pattern, scan engine or program version.</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGSaveProfileDlg</name>
    <message>
        <source>Save/Delete Profile</source>
        <translation>Save/Delete Profile</translation>
    </message>
    <message>
        <source>Existing profiles:</source>
        <translation>Existing profiles:</translation>
    </message>
    <message>
        <source>Profile name:</source>
        <translation>Profile name:</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGScanNow</name>
    <message>
        <source>Scan target</source>
        <translation>Scan target</translation>
    </message>
    <message>
        <source>All local &amp;drives</source>
        <translation>All local &amp;drives</translation>
    </message>
    <message>
        <source>Selected d&amp;rives/directories</source>
        <translation>Selected d&amp;rives/directories</translation>
    </message>
    <message>
        <source>&amp;Browse...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>Priority</source>
        <translation>Priority</translation>
    </message>
    <message>
        <source>&amp;Low</source>
        <translation>&amp;Low</translation>
    </message>
    <message>
        <source>&amp;Middle</source>
        <translation>&amp;Middle</translation>
    </message>
    <message>
        <source>H&amp;igh</source>
        <translation>H&amp;igh</translation>
    </message>
    <message>
        <source>Files to scan</source>
        <translation>Files to scan</translation>
    </message>
    <message>
        <source>All &amp;files</source>
        <translation>All &amp;files</translation>
    </message>
    <message>
        <source>&amp;Use TypeSure - Use true file type identification (Recommended)</source>
        <translation>&amp;Use TypeSure - Use true file type identification (Recommended)</translation>
    </message>
    <message>
        <source>&amp;Selected files</source>
        <translation>&amp;Selected files</translation>
    </message>
    <message>
        <source>E&amp;xtension List...</source>
        <translation>E&amp;xtension List...</translation>
    </message>
    <message>
        <source>Scan options</source>
        <translation>Scan options</translation>
    </message>
    <message>
        <source>Scan &amp;compressed files</source>
        <translation>Scan &amp;compressed files</translation>
    </message>
    <message>
        <source>Scan level: </source>
        <translation>Scan level: </translation>
    </message>
    <message>
        <source>Ad&amp;vanced settings</source>
        <translation>Ad&amp;vanced settings</translation>
    </message>
    <message>
        <source>Scan OLE la&amp;yers:</source>
        <translation>Scan OLE la&amp;yers:</translation>
    </message>
    <message>
        <source>Enable Aftercare Services</source>
        <translation>Enable Aftercare Services</translation>
    </message>
    <message>
        <source>S&amp;et Action...</source>
        <translation>S&amp;et Action...</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Ne&amp;tWare Options...</source>
        <translation>Ne&amp;tWare Options...</translation>
    </message>
    <message>
        <source>Device &amp;Options...</source>
        <translation>Device &amp;Options...</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>Scan &amp;Now</source>
        <translation>Scan &amp;Now</translation>
    </message>
    <message>
        <source>Save As/Delete &amp;Profile</source>
        <translation>Save As/Delete &amp;Profile</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The scan now settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read; Scan Now uses what each server has stored.</source>
        <translation>The scan now settings of [%1] could not be read%2. They are not shown, and Apply stays unavailable until they are read; Scan Now uses what each server has stored.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGSelTaskServer</name>
    <message>
        <source>Select Server(s) to Apply Tasks</source>
        <translation>Select Server(s) to Apply Tasks</translation>
    </message>
    <message>
        <source>Existing server list:</source>
        <translation>Existing server list:</translation>
    </message>
    <message>
        <source>Selected server list:</source>
        <translation>Selected server list:</translation>
    </message>
    <message>
        <source>&amp;Add &gt;&gt;</source>
        <translation>&amp;Add &gt;&gt;</translation>
    </message>
    <message>
        <source>&lt;&lt; &amp;Remove</source>
        <translation>&lt;&lt; &amp;Remove</translation>
    </message>
    <message>
        <source>A&amp;pply</source>
        <translation>A&amp;pply</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGSelectDomaintoMoveDlg</name>
    <message>
        <source>Select Destination Domain</source>
        <translation>Select Destination Domain</translation>
    </message>
    <message>
        <source>Move the selected Normal Server(s) to the domain:</source>
        <translation>Move the selected Normal Server(s) to the domain:</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGSelectIStoMoveDlg</name>
    <message>
        <source>Select Destination Information Server</source>
        <translation>Select Destination Information Server</translation>
    </message>
    <message>
        <source>Move the selected Normal Server(s) to:</source>
        <translation>Move the selected Normal Server(s) to:</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGServerStatus</name>
    <message>
        <source>Server:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>&amp;&lt;&lt; Previous</source>
        <translation>&amp;&lt;&lt; Previous</translation>
    </message>
    <message>
        <source>Next &gt;&amp;&gt;</source>
        <translation>Next &gt;&amp;&gt;</translation>
    </message>
    <message>
        <source>Real-time Scan</source>
        <translation>Real-time Scan</translation>
    </message>
    <message>
        <source>Enabled since:</source>
        <translation>Enabled since:</translation>
    </message>
    <message>
        <source>Virus/Malware:</source>
        <translation>Virus/Malware:</translation>
    </message>
    <message>
        <source>Spyware/Grayware:</source>
        <translation>Spyware/Grayware:</translation>
    </message>
    <message>
        <source>&amp;Take Action</source>
        <translation>&amp;Take Action</translation>
    </message>
    <message>
        <source>&amp;Purge</source>
        <translation>&amp;Purge</translation>
    </message>
    <message>
        <source>Purge &amp;All</source>
        <translation>Purge &amp;All</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGSetActionDlg</name>
    <message>
        <source>Set Action</source>
        <translation>Set Action</translation>
    </message>
    <message>
        <source>Action:</source>
        <translation>Action:</translation>
    </message>
    <message>
        <source>Auto Clean</source>
        <translation>Auto Clean</translation>
    </message>
    <message>
        <source>Bypass</source>
        <translation>Bypass</translation>
    </message>
    <message>
        <source>Boot viruses</source>
        <translation>Boot viruses</translation>
    </message>
    <message>
        <source>&amp;Use AutoVerdict -</source>
        <translation>&amp;Use AutoVerdict -</translation>
    </message>
    <message>
        <source>Match scan actions with the virus type (Recommended)</source>
        <translation>Match scan actions with the virus type (Recommended)</translation>
    </message>
    <message>
        <source>Custo&amp;mize scan actions</source>
        <translation>Custo&amp;mize scan actions</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>Action if cleaning fails</source>
        <translation>Action if cleaning fails</translation>
    </message>
    <message>
        <source>Virus/Spyware:</source>
        <translation>Virus/Spyware:</translation>
    </message>
    <message>
        <source>Macro Viruses:</source>
        <translation>Macro Viruses:</translation>
    </message>
    <message>
        <source>Bac&amp;kup infected file before cleaning</source>
        <translation>Bac&amp;kup infected file before cleaning</translation>
    </message>
    <message>
        <source>Quarantine Directory</source>
        <translation>Quarantine Directory</translation>
    </message>
    <message>
        <source>. . .</source>
        <translation>. . .</translation>
    </message>
    <message>
        <source>E&amp;xclude this directory for manual scan/task scan</source>
        <translation>E&amp;xclude this directory for manual scan/task scan</translation>
    </message>
    <message>
        <source>Backup Directory</source>
        <translation>Backup Directory</translation>
    </message>
    <message>
        <source>Exc&amp;lude this directory for manual scan/task scan</source>
        <translation>Exc&amp;lude this directory for manual scan/task scan</translation>
    </message>
    <message>
        <source>Extension used to rename files</source>
        <translation>Extension used to rename files</translation>
    </message>
    <message>
        <source>*.</source>
        <translation>*.</translation>
    </message>
    <message>
        <source>Scan type to be applied</source>
        <translation>Scan type to be applied</translation>
    </message>
    <message>
        <source>&amp;Real-time Scan</source>
        <translation>&amp;Real-time Scan</translation>
    </message>
    <message>
        <source>&amp;Scan now</source>
        <translation>&amp;Scan now</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>VIR</source>
        <translation>VIR</translation>
    </message>
    <message>
        <source>Norvale Soft Recommended Scan Actions</source>
        <translation>Norvale Soft Recommended Scan Actions</translation>
    </message>
    <message>
        <source>Virus Type</source>
        <translation>Virus Type</translation>
    </message>
    <message>
        <source>File Virus Action</source>
        <translation>File Virus Action</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Error: Failed to set the configuration for Real-time Scan.</source>
        <translation>Error: Failed to set the configuration for Real-time Scan.</translation>
    </message>
    <message>
        <source>Error: Failed to set the scan-now configuration.</source>
        <translation>Error: Failed to set the scan-now configuration.</translation>
    </message>
    <message>
        <source>Error: Failed to set the scan-global configuration.</source>
        <translation>Error: Failed to set the scan-global configuration.</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGStatisticsDlg</name>
    <message>
        <source>Statistics Results</source>
        <translation>Statistics Results</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Print</source>
        <translation>&amp;Print</translation>
    </message>
    <message>
        <source>&amp;Export...</source>
        <translation>&amp;Export...</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGUpdate</name>
    <message>
        <source>Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>&amp;Download Now</source>
        <translation>&amp;Download Now</translation>
    </message>
    <message>
        <source>&amp;Configure...</source>
        <translation>&amp;Configure...</translation>
    </message>
    <message>
        <source>Deploy</source>
        <translation>Deploy</translation>
    </message>
    <message>
        <source>Deploy &amp;Now</source>
        <translation>Deploy &amp;Now</translation>
    </message>
    <message>
        <source>C&amp;onfigure...</source>
        <translation>C&amp;onfigure...</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CVGViewLog</name>
    <message>
        <source>&amp;Virus/Malware</source>
        <translation>&amp;Virus/Malware</translation>
    </message>
    <message>
        <source>Spy&amp;ware/Grayware</source>
        <translation>Spy&amp;ware/Grayware</translation>
    </message>
    <message>
        <source>&amp;Update</source>
        <translation>&amp;Update</translation>
    </message>
    <message>
        <source>S&amp;can summary</source>
        <translation>S&amp;can summary</translation>
    </message>
    <message>
        <source>S&amp;ystem</source>
        <translation>S&amp;ystem</translation>
    </message>
    <message>
        <source>&amp;Alert</source>
        <translation>&amp;Alert</translation>
    </message>
    <message>
        <source>&amp;Task</source>
        <translation>&amp;Task</translation>
    </message>
    <message>
        <source>Sub&amp;mit</source>
        <translation>Sub&amp;mit</translation>
    </message>
    <message>
        <source>All dates</source>
        <translation>All dates</translation>
    </message>
    <message>
        <source>Past 24 hours</source>
        <translation>Past 24 hours</translation>
    </message>
    <message>
        <source>Past 7 days</source>
        <translation>Past 7 days</translation>
    </message>
    <message>
        <source>One month</source>
        <translation>One month</translation>
    </message>
    <message>
        <source>Selected range</source>
        <translation>Selected range</translation>
    </message>
    <message>
        <source>From:</source>
        <translation>From:</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>&amp;Display</source>
        <translation>&amp;Display</translation>
    </message>
    <message>
        <source>&amp;Purge</source>
        <translation>&amp;Purge</translation>
    </message>
    <message>
        <source>Purge &amp;All</source>
        <translation>Purge &amp;All</translation>
    </message>
    <message>
        <source>P&amp;rint</source>
        <translation>P&amp;rint</translation>
    </message>
    <message>
        <source>&amp;Export...</source>
        <translation>&amp;Export...</translation>
    </message>
    <message>
        <source>&amp;Statistics...</source>
        <translation>&amp;Statistics...</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CViewISLog</name>
    <message>
        <source>View Information Server Log</source>
        <translation>View Information Server Log</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Export...</source>
        <translation>&amp;Export...</translation>
    </message>
    <message>
        <source>Purge &amp;All</source>
        <translation>Purge &amp;All</translation>
    </message>
    <message>
        <source>&amp;Print</source>
        <translation>&amp;Print</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
</context>
<context>
    <name>vg::console::CWZSequence</name>
    <message>
        <source>Wizard</source>
        <translation>Wizard</translation>
    </message>
    <message>
        <source>&lt; &amp;Back</source>
        <translation>&lt; &amp;Back</translation>
    </message>
    <message>
        <source>&amp;Next &gt;</source>
        <translation>&amp;Next &gt;</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>The Norvale Soft Task Wizard will guide you through the following steps:</source>
        <translation>The Norvale Soft Task Wizard will guide you through the following steps:</translation>
    </message>
    <message>
        <source> Monthly</source>
        <translation> Monthly</translation>
    </message>
    <message>
        <source> Weekly</source>
        <translation> Weekly</translation>
    </message>
    <message>
        <source> Daily</source>
        <translation> Daily</translation>
    </message>
    <message>
        <source> Hourly</source>
        <translation> Hourly</translation>
    </message>
    <message>
        <source> Sunday</source>
        <translation> Sunday</translation>
    </message>
    <message>
        <source> Monday</source>
        <translation> Monday</translation>
    </message>
    <message>
        <source> Tuesday</source>
        <translation> Tuesday</translation>
    </message>
    <message>
        <source> Wednesday</source>
        <translation> Wednesday</translation>
    </message>
    <message>
        <source> Thursday</source>
        <translation> Thursday</translation>
    </message>
    <message>
        <source> Friday</source>
        <translation> Friday</translation>
    </message>
    <message>
        <source> Saturday</source>
        <translation> Saturday</translation>
    </message>
    <message>
        <source>Day:</source>
        <translation>Day:</translation>
    </message>
    <message>
        <source>Hour:</source>
        <translation>Hour:</translation>
    </message>
    <message>
        <source>Minute:</source>
        <translation>Minute:</translation>
    </message>
    <message>
        <source>&amp;AM </source>
        <translation>&amp;AM </translation>
    </message>
    <message>
        <source>&amp;PM </source>
        <translation>&amp;PM </translation>
    </message>
    <message>
        <source>&amp;Select a setting profile from the existing list</source>
        <translation>&amp;Select a setting profile from the existing list</translation>
    </message>
    <message>
        <source>&amp;I want to choose my own scan options</source>
        <translation>&amp;I want to choose my own scan options</translation>
    </message>
    <message>
        <source>&amp;Enable Real-time Scan</source>
        <translation>&amp;Enable Real-time Scan</translation>
    </message>
    <message>
        <source>Enable &amp;Aftercare Services</source>
        <translation>Enable &amp;Aftercare Services</translation>
    </message>
    <message>
        <source>&amp;Incoming</source>
        <translation>&amp;Incoming</translation>
    </message>
    <message>
        <source>&amp;Outgoing</source>
        <translation>&amp;Outgoing</translation>
    </message>
    <message>
        <source>Incoming &amp;&amp; ou&amp;tgoing</source>
        <translation>Incoming &amp;&amp; ou&amp;tgoing</translation>
    </message>
    <message>
        <source>All &amp;files</source>
        <translation>All &amp;files</translation>
    </message>
    <message>
        <source>&amp;Use TypeSure - Use true file type identification (Recommended)</source>
        <translation>&amp;Use TypeSure - Use true file type identification (Recommended)</translation>
    </message>
    <message>
        <source>&amp;Selected files</source>
        <translation>&amp;Selected files</translation>
    </message>
    <message>
        <source>E&amp;xtension List...</source>
        <translation>E&amp;xtension List...</translation>
    </message>
    <message>
        <source>Scan flo&amp;ppy at startup</source>
        <translation>Scan flo&amp;ppy at startup</translation>
    </message>
    <message>
        <source>Scan floppy at shutdo&amp;wn</source>
        <translation>Scan floppy at shutdo&amp;wn</translation>
    </message>
    <message>
        <source>Scan f&amp;loppy boot area</source>
        <translation>Scan f&amp;loppy boot area</translation>
    </message>
    <message>
        <source>&amp;DocSentry</source>
        <translation>&amp;DocSentry</translation>
    </message>
    <message>
        <source>Scan mapped networ&amp;k drive</source>
        <translation>Scan mapped networ&amp;k drive</translation>
    </message>
    <message>
        <source>Scan OLE la&amp;yers:</source>
        <translation>Scan OLE la&amp;yers:</translation>
    </message>
    <message>
        <source>Scan &amp;compressed files</source>
        <translation>Scan &amp;compressed files</translation>
    </message>
    <message>
        <source>Ad&amp;vanced settings</source>
        <translation>Ad&amp;vanced settings</translation>
    </message>
    <message>
        <source>NetWa&amp;re Options...</source>
        <translation>NetWa&amp;re Options...</translation>
    </message>
    <message>
        <source>&amp;All drives</source>
        <translation>&amp;All drives</translation>
    </message>
    <message>
        <source>&amp;Scan selected drives/directories only</source>
        <translation>&amp;Scan selected drives/directories only</translation>
    </message>
    <message>
        <source>B&amp;rowse...</source>
        <translation>B&amp;rowse...</translation>
    </message>
    <message>
        <source>Ad&amp;vanced...</source>
        <translation>Ad&amp;vanced...</translation>
    </message>
    <message>
        <source>&amp;Low</source>
        <translation>&amp;Low</translation>
    </message>
    <message>
        <source>&amp;Middle</source>
        <translation>&amp;Middle</translation>
    </message>
    <message>
        <source>H&amp;igh</source>
        <translation>H&amp;igh</translation>
    </message>
    <message>
        <source>Enable &amp;timed scan</source>
        <translation>Enable &amp;timed scan</translation>
    </message>
    <message>
        <source>Stop after</source>
        <translation>Stop after</translation>
    </message>
    <message>
        <source>hour(s) later.</source>
        <translation>hour(s) later.</translation>
    </message>
    <message>
        <source>&amp;NetWare Option...</source>
        <translation>&amp;NetWare Option...</translation>
    </message>
    <message>
        <source>Auto Clean</source>
        <translation>Auto Clean</translation>
    </message>
    <message>
        <source>Bypass</source>
        <translation>Bypass</translation>
    </message>
    <message>
        <source>Use &amp;recommended scan actions</source>
        <translation>Use &amp;recommended scan actions</translation>
    </message>
    <message>
        <source>Recommended scan actions...</source>
        <translation>Recommended scan actions...</translation>
    </message>
    <message>
        <source>&amp;Customize scan actions</source>
        <translation>&amp;Customize scan actions</translation>
    </message>
    <message>
        <source>Bac&amp;kup the infected file before cleaning</source>
        <translation>Bac&amp;kup the infected file before cleaning</translation>
    </message>
    <message>
        <source>&amp;Save as Profile...</source>
        <translation>&amp;Save as Profile...</translation>
    </message>
    <message>
        <source>Configure a deployment task to keep Vigilor effective against the latest virus threats</source>
        <translation>Configure a deployment task to keep Vigilor effective against the latest virus threats</translation>
    </message>
    <message>
        <source>&amp;Virus pattern</source>
        <translation>&amp;Virus pattern</translation>
    </message>
    <message>
        <source>V&amp;irus Scan engine</source>
        <translation>V&amp;irus Scan engine</translation>
    </message>
    <message>
        <source>Vigilor Program</source>
        <translation>Vigilor Program</translation>
    </message>
    <message>
        <source>&amp;Spyware pattern</source>
        <translation>&amp;Spyware pattern</translation>
    </message>
    <message>
        <source>Virus Cleanup &amp;Engine</source>
        <translation>Virus Cleanup &amp;Engine</translation>
    </message>
    <message>
        <source>Virus &amp;Cleanup Template</source>
        <translation>Virus &amp;Cleanup Template</translation>
    </message>
    <message>
        <source>&amp;Anti-rootkit Driver</source>
        <translation>&amp;Anti-rootkit Driver</translation>
    </message>
    <message>
        <source>&amp;Purge logs that are older than: </source>
        <translation>&amp;Purge logs that are older than: </translation>
    </message>
    <message>
        <source>days</source>
        <translation>days</translation>
    </message>
    <message>
        <source>&amp;Exported CSV file name:</source>
        <translation>&amp;Exported CSV file name:</translation>
    </message>
    <message>
        <source>(This file will be saved into the Vigilor home directory and will overwrite the file with the same name.)</source>
        <translation>(This file will be saved into the Vigilor home directory and will overwrite the file with the same name.)</translation>
    </message>
    <message>
        <source>&amp;Print out statistics</source>
        <translation>&amp;Print out statistics</translation>
    </message>
    <message>
        <source>&amp;Export statistics to CSV file</source>
        <translation>&amp;Export statistics to CSV file</translation>
    </message>
    <message>
        <source>File na&amp;me:</source>
        <translation>File na&amp;me:</translation>
    </message>
    <message>
        <source>(The CSV file will be saved into the Vigilor home directory and overwrite the existing file with the same name.)</source>
        <translation>(The CSV file will be saved into the Vigilor home directory and overwrite the existing file with the same name.)</translation>
    </message>
    <message>
        <source>Printer:</source>
        <translation>Printer:</translation>
    </message>
    <message>
        <source>U&amp;sername:</source>
        <translation>U&amp;sername:</translation>
    </message>
    <message>
        <source>Pass&amp;word:</source>
        <translation>Pass&amp;word:</translation>
    </message>
    <message>
        <source>Task name:</source>
        <translation>Task name:</translation>
    </message>
    <message>
        <source>Task owner:</source>
        <translation>Task owner:</translation>
    </message>
    <message>
        <source>Perform task now</source>
        <translation>Perform task now</translation>
    </message>
    <message>
        <source>Created as default task</source>
        <translation>Created as default task</translation>
    </message>
    <message>
        <source>Recommended Scan Actions</source>
        <translation>Recommended Scan Actions</translation>
    </message>
    <message>
        <source>Virus type</source>
        <translation>Virus type</translation>
    </message>
    <message>
        <source>First action</source>
        <translation>First action</translation>
    </message>
    <message>
        <source>If cleaning fails</source>
        <translation>If cleaning fails</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>The printer password is too long to be kept enciphered.</source>
        <translation>The printer password is too long to be kept enciphered.</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>The task [%1] was removed and could not be created again. It no longer exists on its servers.</source>
        <translation>The task [%1] was removed and could not be created again. It no longer exists on its servers.</translation>
    </message>
</context>
<context>
    <name>vg::console::ChannelRecordDialog</name>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>Save &amp;&amp; &amp;Test</source>
        <translation>Save &amp;&amp; &amp;Test</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>Browsing the network is not available in this console.</source>
        <translation>Browsing the network is not available in this console.</translation>
    </message>
</context>
<context>
    <name>vg::console::DeviceAddBase</name>
    <message>
        <source>Logon Information</source>
        <translation>Logon Information</translation>
    </message>
    <message>
        <source>The information of logon &amp; device is updated successfully.
For details, see View Log.</source>
        <translation>The information of logon &amp; device is updated successfully.
For details, see View Log.</translation>
    </message>
    <message>
        <source>Error: Failed to select device.</source>
        <translation>Error: Failed to select device.</translation>
    </message>
    <message>
        <source>The device or Cluster-Mode AV Connector was successfully added to the Scan Server. For details, click View Log and click the View Log icon on the side bar.</source>
        <translation>The device or Cluster-Mode AV Connector was successfully added to the Scan Server. For details, click View Log and click the View Log icon on the side bar.</translation>
    </message>
    <message>
        <source>This device or Cluster-Mode AV Connector has already been registered to the Scan Server. Please select another device or Cluster-Mode AV Connector.</source>
        <translation>This device or Cluster-Mode AV Connector has already been registered to the Scan Server. Please select another device or Cluster-Mode AV Connector.</translation>
    </message>
    <message>
        <source>The Cluster-Mode AV Connector is not available.</source>
        <translation>The Cluster-Mode AV Connector is not available.</translation>
    </message>
    <message>
        <source>Error: Failed to add device to Scan server.</source>
        <translation>Error: Failed to add device to Scan server.</translation>
    </message>
</context>
<context>
    <name>vg::console::LogonDialog</name>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Management Console</source>
        <translation>Management Console</translation>
    </message>
</context>
<context>
    <name>vg::console::MainWindow</name>
    <message>
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>Program Information</source>
        <translation>Program Information</translation>
    </message>
    <message>
        <source>Management Console is about to close. It will be automatically launched again after the updating is done.</source>
        <translation>Management Console is about to close. It will be automatically launched again after the updating is done.</translation>
    </message>
</context>
<context>
    <name>vg::console::NetworkPasswordDialog</name>
    <message>
        <source>Enter Network Password</source>
        <translation>Enter Network Password</translation>
    </message>
    <message>
        <source>Network path:</source>
        <translation>Network path:</translation>
    </message>
    <message>
        <source>&amp;Connected as:</source>
        <translation>&amp;Connected as:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
</context>
<context>
    <name>vg::console::NoticeDialog</name>
    <message>
        <source>Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Don't show this message again.</source>
        <translation>Don't show this message again.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>vg::console::PasswordChangeDialog</name>
    <message>
        <source>Change Information Server Password</source>
        <translation>Change Information Server Password</translation>
    </message>
    <message>
        <source>Information Server:</source>
        <translation>Information Server:</translation>
    </message>
    <message>
        <source>&amp;Original password:</source>
        <translation>&amp;Original password:</translation>
    </message>
    <message>
        <source>&amp;New password:</source>
        <translation>&amp;New password:</translation>
    </message>
    <message>
        <source>&amp;Confirm new password:</source>
        <translation>&amp;Confirm new password:</translation>
    </message>
</context>
<context>
    <name>vg::console::ServerSelectDialog</name>
    <message>
        <source>Select Information Server</source>
        <translation>Select Information Server</translation>
    </message>
    <message>
        <source>Information Server &amp;name or address:</source>
        <translation>Information Server &amp;name or address:</translation>
    </message>
    <message>
        <source>Information Servers found on the network:</source>
        <translation>Information Servers found on the network:</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>&amp;Refresh</translation>
    </message>
</context>
<context>
    <name>vg::console::ServerTreeView</name>
    <message>
        <source>Information Server [%1] is available again.
Do you want to connect to it right now?</source>
        <translation>Information Server [%1] is available again.
Do you want to connect to it right now?</translation>
    </message>
    <message>
        <source>Warning: Information Server shuts down. Please close the Management Console or select another Information Server.</source>
        <translation>Warning: Information Server shuts down. Please close the Management Console or select another Information Server.</translation>
    </message>
    <message>
        <source>Error: The password is too long.</source>
        <translation>Error: The password is too long.</translation>
    </message>
    <message>
        <source>Error: The password for [%1] is too long to be sent.</source>
        <translation>Error: The password for [%1] is too long to be sent.</translation>
    </message>
    <message>
        <source> (not attempted)</source>
        <translation> (not attempted)</translation>
    </message>
    <message>
        <source>Please patch your OS and IIS</source>
        <translation>Please patch your OS and IIS</translation>
    </message>
    <message>
        <source>Successfully install the following server(s):<byte value="xd" />
=====================================<byte value="xd" />
%1<byte value="xd" />
</source>
        <translation>Successfully install the following server(s):</translation>
    </message>
    <message>
        <source>Failed to install the following server(s):<byte value="xd" />
==============================<byte value="xd" />
%1</source>
        <translation>Failed to install the following server(s):</translation>
    </message>
    <message>
        <source>Successfully upgrade the following server(s):<byte value="xd" />
%1<byte value="xd" />
</source>
        <translation>Successfully upgrade the following server(s):</translation>
    </message>
    <message>
        <source>Failed to upgrade the following server(s):<byte value="xd" />
%1</source>
        <translation>Failed to upgrade the following server(s):</translation>
    </message>
</context>
<context>
    <name>vg::console::TargetLogonDialog</name>
    <message>
        <source>Logon to target servers</source>
        <translation>Logon to target servers</translation>
    </message>
    <message>
        <source>Server:</source>
        <translation>Server:</translation>
    </message>
    <message>
        <source>&amp;Domain or tree:</source>
        <translation>&amp;Domain or tree:</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;User name:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Password:</translation>
    </message>
    <message>
        <source>Default &amp;drive:</source>
        <translation>Default &amp;drive:</translation>
    </message>
    <message>
        <source>U&amp;nload password:</source>
        <translation>U&amp;nload password:</translation>
    </message>
    <message>
        <source>&amp;Volume:</source>
        <translation>&amp;Volume:</translation>
    </message>
    <message>
        <source>Apply to all the remaining servers</source>
        <translation>Apply to all the remaining servers</translation>
    </message>
</context>
<context>
    <name>vg::console::WaitDialog</name>
    <message>
        <source>
Please wait...</source>
        <translation>
Please wait...</translation>
    </message>
</context>
</TS>
